/*
 * Describes the three windows as plain FormLayout values, built fresh on each call, which the ui
 * service turns into windows. The component names here are the keys that the dialogs and the main
 * window later pass to SetText, Repaint and click events, so renaming one breaks those lookups.
 * The helpers in the anonymous namespace fill the shared position fields, and each helper adds its
 * own kind's extras.
 */
#include "app/forms.h"

namespace {

using os::ComponentKind;
using os::ComponentSpec;

// Fills only the shared fields; every other field keeps ComponentSpec's defaults.
ComponentSpec Component(const char* name, ComponentKind kind, int left, int top, int width, int height) {
  ComponentSpec c;
  c.name = name;
  c.kind = kind;
  c.left = left;
  c.top = top;
  c.width = width;
  c.height = height;
  return c;
}

ComponentSpec Bevel(const char* name, int left, int top, int width, int height, bool raised = false) {
  ComponentSpec c = Component(name, ComponentKind::kBevel, left, top, width, height);
  c.raised = raised;
  return c;
}

ComponentSpec Picture(const char* name, int left, int top, int width, int height) {
  ComponentSpec c = Component(name, ComponentKind::kPicture, left, top, width, height);
  // Every picture made here shows the product image.
  c.picture = os::Picture::kProduct;
  return c;
}

// A centred label with no background of its own, over the picture.
ComponentSpec OverlayLabel(const char* name, int left, int top, int width, int height, const char* font) {
  ComponentSpec c = Component(name, ComponentKind::kLabel, left, top, width, height);
  c.centred = true;
  c.transparent = true;
  // A null font keeps ComponentSpec's default font instead of setting an 8-point one.
  if (font != nullptr) c.font = os::FontSpec{font, 8};
  return c;
}

}  // namespace

os::FormLayout MainFormSpec() {
  os::FormLayout f;
  f.name = "TMainForm";
  f.caption = kAppTitle;
  f.clientWidth = 263;
  f.clientHeight = 183;
  f.border = os::FormBorder::kNone;
  f.centred = true;
  f.mainWindow = true;
  f.font = os::FontSpec{"MS Sans Serif", 8};
  // Image1 lies inside the raised outer bevel Bevel1, which covers the whole 263 by 183 client
  // area.
  f.components.push_back(Picture("Image1", 8, 8, 247, 139));
  f.components.push_back(Bevel("Bevel1", 0, 0, 263, 183, true));
  f.components.push_back(Bevel("Bevel2", 8, 8, 247, 137));
  f.components.push_back(Bevel("Bevel3", 8, 154, 247, 20));
  f.components.push_back(OverlayLabel("Label1", 64, 112, 145, 14, "Times New Roman"));
  f.components.push_back(OverlayLabel("Label2", 16, 128, 233, 14, "Times New Roman"));
  // This is the line that TMainForm::WriteStatus scrolls. It sits at the form's foot inside
  // Bevel3, which is one pixel larger on each side.
  ComponentSpec status = Component("Status", ComponentKind::kStatusEdit, 9, 155, 246, 18);
  // Fixed pitch, so the scrolling line moves by whole characters.
  status.font = os::FontSpec{"Courier New", 8};
  status.noEntryCursor = true;
  f.components.push_back(status);
  return f;
}

os::FormLayout AboutFormSpec() {
  os::FormLayout f;
  f.name = "TaboutForm";
  // The caption starts empty; TaboutForm sets kAppTitle after creating the form.
  f.caption = "";
  f.clientWidth = 261;
  f.clientHeight = 174;
  f.border = os::FormBorder::kDialog;
  f.centred = true;
  f.font = os::FontSpec{"Times New Roman", 8};
  f.components.push_back(Picture("Image1", 8, 8, 249, 137));
  f.components.push_back(Bevel("Bevel1", 0, 0, 265, 185));
  f.components.push_back(Bevel("Bevel2", 8, 8, 249, 137));
  f.components.push_back(OverlayLabel("Label1", 64, 112, 145, 13, nullptr));
  f.components.push_back(OverlayLabel("Label2", 16, 128, 233, 13, nullptr));
  // Label3 holds the status text that TaboutForm::ShowStatusText replaces, centred both ways on a
  // white background.
  ComponentSpec status = Component("Label3", ComponentKind::kLabel, 8, 152, 246, 18);
  status.centred = true;
  status.middle = true;
  status.whiteBackground = true;
  f.components.push_back(status);
  return f;
}

os::FormLayout WarnFormSpec() {
  os::FormLayout f;
  f.name = "TwarnForm1";
  f.caption = kAppTitle;
  f.clientWidth = 592;
  f.clientHeight = 80;
  f.border = os::FormBorder::kDialogMinimise;
  f.centred = true;
  f.font = os::FontSpec{"MS Sans Serif", 8};
  ComponentSpec label = Component("Label", ComponentKind::kLabel, 8, 8, 577, 25);
  label.centred = true;
  label.middle = true;
  f.components.push_back(label);
  // OKButton is the name TwarnForm1::OnClick checks. At left 264 and 75 wide, it sits near the
  // middle of the 592-wide form.
  ComponentSpec ok = Component("OKButton", ComponentKind::kButton, 264, 40, 75, 25);
  ok.text = "OK";
  f.components.push_back(ok);
  return f;
}
