/*
 * Builds the About and connect-the-base dialogs from their layouts and wires their clicks. Each
 * form is created in its constructor and destroyed in its destructor; in between only texts and
 * visibility change through the ui service. The About dialog takes its status text from
 * StatusText() when it is made, and later through ShowStatusText.
 */
#include "app/dialogs.h"

#include "app/forms.h"
#include "os/platform.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"

TaboutForm::TaboutForm() {
  os::FormEvents events;
  events.click = [this](std::string_view component) { OnClick(component); };
  form_ = os::ui().CreateForm(AboutFormSpec(), std::move(events));
  os::ui().SetText(form_, "Label1", kVersionText);
  os::ui().SetText(form_, "Label2", kNoticeText);
  // The empty component name addresses the form itself, which sets the caption.
  os::ui().SetText(form_, "", kAppTitle);
  ShowStatusText(StatusText());
}

TaboutForm::~TaboutForm() {
  // Skipped when the platform services are no longer installed, since the form can only be
  // destroyed through them.
  if (os::Installed()) os::ui().DestroyForm(form_);
}

void TaboutForm::ShowStatusText(const char* text) { os::ui().SetText(form_, "Label3", text); }
void TaboutForm::Show() { os::ui().Show(form_); }
void TaboutForm::Hide() { os::ui().Hide(form_); }
bool TaboutForm::Visible() { return os::ui().IsVisible(form_); }
void TaboutForm::BringToFront() { os::ui().BringToFront(form_); }

void TaboutForm::OnClick(std::string_view component) {
  // Only a click on the picture hides the dialog; clicks on other components are ignored.
  if (component == "Image1") Hide();
}

TwarnForm1::TwarnForm1() {
  os::FormEvents events;
  events.click = [this](std::string_view component) { OnClick(component); };
  form_ = os::ui().CreateForm(WarnFormSpec(), std::move(events));
  os::ui().SetText(form_, "Label", kConnectBaseText);
  os::ui().SetText(form_, "", kAppTitle);
  // Visible only while baseConnected is anything other than exactly 1.
  if (Rudir().baseConnected == 1)
    Hide();
  else
    Show();
}

TwarnForm1::~TwarnForm1() {
  if (os::Installed()) os::ui().DestroyForm(form_);
}

void TwarnForm1::Show() { os::ui().Show(form_); }
void TwarnForm1::Hide() { os::ui().Hide(form_); }
bool TwarnForm1::Visible() { return os::ui().IsVisible(form_); }

void TwarnForm1::OnClick(std::string_view component) {
  if (component == "OKButton") Hide();
}
