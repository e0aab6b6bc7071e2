/*
 * Runs the program's start-up inside the main window's constructor, then serves as the ShellView
 * the phone logic draws on. StartUp checks the system version, the audio probe and the Skype
 * client; each failure sets an exit reason and closes. After the checks it binds the base station
 * or starts a retry timer, adds the tray icon, starts the Skype discovery and hides the splash by
 * timer. Every window message goes through WindowProc, where the Skype hook sees it before the
 * tray callback and the quit request. Exit, whether from the menu or from kt6100 --quit, passes
 * through Exit1Click, which asks first while a call is up and then ends the loop.
 */
#include "app/main_form.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/command_line.h"
#include "app/dialogs.h"
#include "app/forms.h"
#include "app/program.h"
#include "app/skype_client.h"
#include "handset/binding.h"
#include "handset/display.h"
#include "handset/events.h"
#include "os/loop.h"
#include "os/notifications.h"
#include "os/platform.h"
#include "os/power.h"
#include "os/system.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

constexpr const char* kUpgradeText = "Please upgrade your operating system";
constexpr const char* kNoAudioText = "NO AUDIO DLL";
constexpr const char* kNoSkypeText = "Cannot find SKYPE; please launch and login SKYPE";
constexpr const char* kBusyText = "Another user is currently using the phone; are you sure you want to exit?";
constexpr const char* kNoTrayText = "This desktop has no system tray, so KT6100 runs without its icon. To end it, run: kt6100 --quit";
constexpr const char* kRingingSummary = "Incoming call";

// A modal error box with the program's title. Every start-up failure below shows one before
// closing, except a failed version query.
void ErrorBox(const char* text) { os::ui().ShowMessage(text, kAppTitle, os::MessageStyle::kError, true); }

}  // namespace

// The menu starts with the upper-case autoaway caption; SetMenuCaptions switches to the mixed-case
// set once the audio probe has passed.
TMainForm::TMainForm()
    : autoawayCaption_(kAutoawayCaptionInitial), aboutCaption_(kAboutCaption), exitCaption_(kExitCaption) {
  os::FormEvents events;
  // A close request from the window system is refused while a dialog shows. When granted, it marks
  // the form closed and ends the loop, as Close does.
  events.closeRequest = [this] {
    if (!FormCloseQuery()) return false;
    closed_ = true;
    os::loop().Quit(0);
    return true;
  };
  form_ = os::ui().CreateForm(MainFormSpec(), std::move(events));
  // Zero when the registration fails; WindowProc then never treats any message as the quit
  // request.
  quitMessage_ = os::windows().Register(kQuitMessageName);
  // The creation handler: from now on every message of the window passes
  // the Skype filter, power notices included.
  window_ = os::windows().Create([this](const os::Message& message) { return WindowProc(message); });
  os::power().Notify(window_);
  // Set before StartUp, so indicators the phone logic raises during start-up already reach this
  // form. The destructor clears it before anything else.
  SetShellView(this);
  StartUp();
}

TMainForm::~TMainForm() {
  SetShellView(nullptr);
  // Without the platform services nothing can be torn down, so the timers, notice, window and form
  // are left as they are.
  if (!os::Installed()) return;
  os::timers().Kill(splashTimer_);
  os::timers().Kill(baseRetryTimer_);
  os::timers().Kill(quitTimer_);
  if (ringNotice_ != 0) os::notifications().Close(ringNotice_);
  os::power().Notify(0);
  os::windows().Destroy(window_);
  os::ui().DestroyForm(form_);
}

void TMainForm::StartUp() {
  AppState& app = App();
  RudirState& rudir = Rudir();
  rudir.skypeLink = slStarting;
  // Fills all 50 characters with spaces and terminates them, so statusLine shows a full blank line
  // before the first WriteStatus.
  std::memset(status_, ' ', kStatusChars);
  status_[kStatusChars] = '\0';

  os::SystemVersion version;
  if (!os::system().Version(version)) {
    app.exitReason = erNoVersion;
    Close();
    return;
  }
  // Example: 5.1 selects flavour 0 and 5.0 selects flavour 1; any other version, 6.0 included, is
  // refused. The flavour is also the base number of the tray images below.
  if (version.major == 5 && version.minor == 1) {
    SetSystemFlavour(0);
  } else if (version.major == 5 && version.minor == 0) {
    SetSystemFlavour(1);
  } else {
    ErrorBox(kUpgradeText);
    app.exitReason = erUnsupportedSystem;
    Close();
    return;
  }

  if (!BindAudioProbe()) {
    ErrorBox(kNoAudioText);
    app.exitReason = erNoAudioLibrary;
    Close();
    return;
  }

  os::ui().SetText(form_, "Label1", kVersionText);
  os::ui().SetText(form_, "Label2", kNoticeText);
  SetMenuCaptions();

  // Any result other than lcRunning ends the start-up. LocateSkypeClient also answers lcRunning
  // when it has just launched the client.
  if (LocateSkypeClient() != lcRunning) {
    ErrorBox(kNoSkypeText);
    app.exitReason = erNoSkypeClient;
    Close();
    return;
  }

  os::ui().Show(form_);
  os::ui().Repaint(form_, "");

  // The link, base and status values get their start values only here, after every check has
  // passed. Until now slStarting keeps IconCallback from reacting.
  rudir.skypeLink = slNotAttached;
  rudir.baseConnected = 0;
  SkypeStatus().userStatus = osOffline;
  SkypeStatus().connStatus = cnOther;
  VoicemailClear();
  SnapshotClear();

  WriteStatus("Searching for KT6100 base");
  os::loop().Sleep(kStartupWaitMs);
  // Image SystemFlavour() marks the base as connected and SystemFlavour() + 2 as not connected;
  // BaseRetry uses the same pairing. A failed bind leaves a 5-second timer calling BaseRetry until
  // a bind succeeds.
  if (BindBaseLibrary()) {
    WriteStatus("KT6100 base initialized successfully");
    rudir.rudirFlags |= rfBaseLibraryUp;
    rudir.baseConnected = 1;
    AddIcon(SystemFlavour());
  } else {
    WriteStatus("KT6100 base not connected");
    rudir.rudirFlags &= static_cast<uint8_t>(~rfBaseLibraryUp);
    rudir.baseConnected = 0;
    baseRetryTimer_ = os::timers().Start(kBaseRetryMs, [this] { BaseRetry(); });
    AddIcon(SystemFlavour() + 2);
  }

  os::loop().Sleep(kStartupWaitMs);
  WriteStatus("Searching for SKYPE");
  // Earlier Skype messages are dropped, then the discovery uses window_ as the endpoint, so the
  // replies arrive through WindowProc's Skype hook.
  SkypeForgetMessages();
  SkypeDiscover(window_);
  // Attachment completes later, when Skype answers.
  WriteStatus("SKYPE initialized successfully");
  os::loop().Sleep(kStartupWaitMs);

  SendIdleDisplayUpdate(0);
  // The splash form stays visible from its Show above until this timer fires 600 ms after the last
  // stage.
  splashTimer_ = os::timers().Start(kSplashHideMs, [this] { SplashHide(); });
  SayWhenNoTray();
}

void TMainForm::SayWhenNoTray() {
  // Without a tray the program would run unseen, with no menu to end it.
  if (os::ui().TrayAvailable()) return;
  std::fprintf(stderr, "kt6100: %s\n", kNoTrayText);
  os::notifications().Show(kAppTitle, kNoTrayText, os::NoticeKind::kMessage);
}

void TMainForm::SetMenuCaptions() {
  exitCaption_ = kExitCaption;
  aboutCaption_ = kAboutCaption;
  autoawayCaption_ = kAutoawayCaption;
}

std::vector<os::MenuItem> TMainForm::MenuItems() const {
  return {os::MenuItem{autoawayCaption_, AutoAwayOffChecked()}, os::MenuItem{aboutCaption_, false},
          os::MenuItem{exitCaption_, false}};
}

void TMainForm::WriteStatus(std::string_view text) {
  // Each of the 49 steps shifts columns 2 to 49 one place left, writes the next text character (or
  // a space past the text's end) at the right end, and keeps column 0 blank. The character written
  // at step i ends in column i + 1, so "SKYPE" finishes in columns 1 to 5 with spaces after it,
  // and the whole write takes about 490 ms.
  for (int i = 0; i < kStatusSteps; ++i) {
    // memmove is used because the source and destination ranges overlap.
    std::memmove(status_ + 1, status_ + 2, kStatusChars - 2);
    status_[kStatusChars - 1] = static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : ' ';
    status_[0] = ' ';
    // The line is set and repainted before each sleep, so every step of the scroll shows.
    os::ui().SetText(form_, "Status", statusLine());
    os::ui().Repaint(form_, "Status");
    os::loop().Sleep(kStatusStepMs);
  }
}

void TMainForm::SplashHide() {
  // The timer is killed at its first firing, so the form hides once.
  os::timers().Kill(splashTimer_);
  splashTimer_ = 0;
  os::ui().Hide(form_);
}

void TMainForm::BaseRetry() {
  RudirState& rudir = Rudir();
  // On failure the retry timer keeps running and the icon is set back to the not-connected image.
  if (!BindBaseLibrary()) {
    rudir.baseConnected = 0;
    SetIconImage(SystemFlavour() + 2);
    return;
  }
  rudir.baseConnected = 1;
  rudir.rudirFlags |= rfBaseLibraryUp;
  // The base station is found once; later losses are the phone logic's.
  os::timers().Kill(baseRetryTimer_);
  baseRetryTimer_ = 0;
  // On success the timer stops for good, and after a 600 ms settle the idle display and the
  // tmIdleRefresh (12000) and tmAudioRoute (50) handset timers start. The connect-the-base dialog
  // then hides and the icon turns to the connected image.
  os::loop().Sleep(kBaseSettleMs);
  SendIdleDisplayUpdate(0);
  StartHandsetTimer(tmIdleRefresh, 12000);
  RefreshStatusText();
  ::ShowConnectBaseDialog(false);
  SetIconImage(SystemFlavour());
  StartHandsetTimer(tmAudioRoute, 50);
}

void TMainForm::ShowStatusText(const char* text) {
  // Does nothing until StartProgram has made the About dialog, for example while the start-up is
  // still running.
  if (TaboutForm* about = App().aboutForm.get(); about != nullptr) about->ShowStatusText(text);
}

void TMainForm::ShowTrayIcon(int index) { ChangeIcon(index); }

void TMainForm::ShowConnectBaseDialog(bool visible) {
  TwarnForm1* warn = App().warnForm.get();
  if (warn == nullptr) return;
  if (visible)
    warn->Show();
  else
    warn->Hide();
}

void TMainForm::ShowRingingCall(int32_t call, const char* caller) {
  // Call id zero means nothing rings, so the notice is closed and forgotten. Otherwise the current
  // notice id goes along with the caller's text, and the returned id is kept.
  if (call == 0) {
    if (ringNotice_ != 0) os::notifications().Close(ringNotice_);
    ringNotice_ = 0;
    return;
  }
  ringNotice_ = os::notifications().Show(kRingingSummary, caller != nullptr ? caller : "",
                                         os::NoticeKind::kIncomingCall, ringNotice_);
}

void TMainForm::AddIcon(int image) {
  if (iconAdded_) return;
  // The tray's mouse messages are fed back into WindowProc as kTrayCallbackMessage, so they pass
  // the Skype hook before IconCallback. If TrayAdd fails, iconAdded_ stays false: a later AddIcon
  // tries again and RemoveIcon does nothing.
  iconAdded_ = os::ui().TrayAdd(image, kTrayTip, [this](uint32_t mouseMessage) {
    WindowProc(os::Message{kTrayCallbackMessage, kTrayIconId, mouseMessage, nullptr});
  });
}

void TMainForm::ChangeIcon(int image) {
  // Indexes outside 0 to kTrayImages - 1 are ignored instead of being passed to the tray.
  if (image < 0 || image >= os::kTrayImages) return;
  os::ui().TrayModify(image);
}

void TMainForm::RemoveIcon() {
  if (!iconAdded_) return;
  os::ui().TrayRemove();
  iconAdded_ = false;
}

uint64_t TMainForm::WindowProc(const os::Message& message) {
  // A nonzero answer from the Skype hook consumes the message, and nothing else sees it.
  if (const uint64_t result = SkypeWindowHook(message); result != 0) return result;
  if (message.id == kTrayCallbackMessage) IconCallback(message.lparam);
  if (quitMessage_ != 0 && message.id == quitMessage_) {
    // Not inside the sender's delivery: the question may wait for the user.
    if (quitTimer_ == 0 && !askingToExit_ && !closed_) {
      // A 1 ms timer moves the exit out of the sender's delivery. Only one such timer is pending
      // at a time, and none starts while the question is up or after closing. The timer kills
      // itself before calling Exit1Click, so it fires once.
      quitTimer_ = os::timers().Start(1, [this] {
        os::timers().Kill(quitTimer_);
        quitTimer_ = 0;
        Exit1Click();
      });
    }
    // Answers 1 whether or not a new exit was scheduled.
    return 1;
  }
  return 0;
}

void TMainForm::IconCallback(uint64_t mouseMessage) {
  // Nothing before the links are set up.
  if (os::ui().IsVisible(form_) || Rudir().skypeLink == slStarting) return;
  if (mouseMessage == os::kTrayLeftDoubleClick) {
    TaboutForm* about = App().aboutForm.get();
    if (about == nullptr) return;
    if (about->Visible())
      about->BringToFront();
    else
      about->Show();
  } else if (mouseMessage == os::kTrayRightDown) {
    // The cursor position is read before the form comes to the foreground, and the menu opens
    // there. PopupMenu's result is matched against the MenuItems order, and any other value does
    // nothing.
    const os::ScreenPoint at = os::ui().CursorPosition();
    os::ui().SetForeground(form_);
    switch (os::ui().PopupMenu(MenuItems(), at)) {
      case miAutoawayOff: AutoawayOffClick(); break;
      case miAbout: AboutClick(); break;
      case miExit: Exit1Click(); break;
      default: break;
    }
  }
}

void TMainForm::AutoawayOffClick() {
  // Each click flips the check mark and sends Skype the matching autoaway setting.
  if (AutoAwayOffChecked()) {
    SetAutoAwayOffChecked(false);
    SkypeSend("SET AUTOAWAY ON");
  } else {
    SetAutoAwayOffChecked(true);
    SkypeSend("SET AUTOAWAY OFF");
  }
}

void TMainForm::AboutClick() {
  if (TaboutForm* about = App().aboutForm.get(); about != nullptr) about->Show();
}

void TMainForm::Exit1Click() {
  // One exit question at a time, however the requests come.
  if (askingToExit_ || closed_) return;
  askingToExit_ = true;
  // ExitConfirmation may wait on the user. askingToExit_ turns away any nested Exit1Click until it
  // returns, such as one scheduled by a quit request.
  const bool cancelled = ExitConfirmation();
  askingToExit_ = false;
  if (cancelled) return;
  Close();
  os::loop().Quit(0);
}

bool TMainForm::ExitConfirmation() {
  RudirState& s = Rudir();
  // A voicemail playing, an offered or alerting call, or either call id set counts as busy. An
  // engaged handset alone also brings up the question.
  bool busy = s.voicemailState != vmNone || s.callState == csOffered || s.callState == csAlerting ||
              s.callId != 0 || s.secondCallId != 0;
  if (busy || s.engagedHandset != 0) {
    // Only an explicit No cancels the exit; any other answer goes on with the clean-up.
    if (os::ui().ShowMessage(kBusyText, kAppTitle, os::MessageStyle::kYesNo, true) == os::MessageAnswer::kNo)
      return true;
  }
  if (s.voicemailState != vmNone) {
    StopVoicemailPlayback();
    busy = true;
  }
  if (s.callState == csOffered || s.callState == csAlerting) busy = true;
  // Each open call is finished and its id cleared, so a later pass finds nothing left to finish.
  if (s.callId != 0) {
    CallCommand(caFinish, s.callId);
    s.callId = 0;
  }
  if (s.secondCallId != 0) {
    CallCommand(caFinish, s.secondCallId);
    s.secondCallId = 0;
  }
  // The handset indication is released only when something was busy or a handset was engaged.
  if (busy || s.engagedHandset != 0) ReleaseIndication(s.engagedHandset, 0);
  // Autoaway is turned back on only while the link is attached.
  if (SkypeLink().attachStatus == asAttached) SkypeSend("SET AUTOAWAY ON");
  return false;
}

bool TMainForm::FormCloseQuery() {
  // Once an exit reason is set the close is always granted, so no dialog can hold a failed
  // start-up open.
  if (App().exitReason != erNone) return true;
  // Each refused request hides at most one dialog, About first, so a later request may then close.
  if (TaboutForm* about = App().aboutForm.get(); about != nullptr && about->Visible()) {
    about->Hide();
    return false;
  }
  if (TwarnForm1* warn = App().warnForm.get(); warn != nullptr && warn->Visible()) {
    warn->Hide();
    return false;
  }
  return true;
}

void TMainForm::Close() {
  if (!FormCloseQuery()) return;
  os::ui().Hide(form_);
  closed_ = true;
  os::loop().Quit(0);
}
