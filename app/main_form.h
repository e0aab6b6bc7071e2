// The main window (TMainForm): a small borderless panel that shows the
// start-up progress in its status line and then hides, leaving the tray
// icon. Its window is also the program's endpoint for the Skype client:
// every message passes the Skype filter first. It shows the indicators the
// phone logic chooses (status text, tray image, connect-the-base dialog).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "os/notifications.h"
#include "os/timers.h"
#include "os/ui.h"
#include "os/windows.h"
#include "rudir/presentation.h"

class TMainForm : public ShellView {
 public:
  // The status line: 50 characters, always shown whole.
  static constexpr size_t kStatusChars = 50;
  static constexpr int kStatusSteps = 49;
  static constexpr uint32_t kStatusStepMs = 10;
  static constexpr uint32_t kStartupWaitMs = 500;
  static constexpr uint32_t kSplashHideMs = 600;
  static constexpr uint32_t kBaseRetryMs = 5000;
  static constexpr uint32_t kBaseSettleMs = 600;

  // Makes the window and its Skype filter, then runs the start-up. A
  // start-up that fails sets the exit reason and closes the window.
  TMainForm();
  ~TMainForm() override;
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  // ShellView
  void ShowStatusText(const char* text) override;
  void ShowTrayIcon(int index) override;
  void ShowConnectBaseDialog(bool visible) override;
  // A desktop notice while a call rings, taken back when it stops ringing.
  void ShowRingingCall(int32_t call, const char* caller) override;

  // Scrolls a text into the status line from the right, one character per
  // 10 ms; only the first 49 characters of a longer text arrive.
  void WriteStatus(std::string_view text);

  // Asks before an exit that would cut a call short, and leaves Skype and
  // the handsets clean. True when the user cancelled.
  bool ExitConfirmation();

  // The menu's items.
  void AutoawayOffClick();
  void AboutClick();
  void Exit1Click();

  // A close request: refused (hiding the dialog) while a dialog shows.
  bool FormCloseQuery();
  // Closes the window when the close request is granted; that ends the
  // program's loop.
  void Close();

  // Every message of the window: the Skype filter first, then the icon
  // callback and the request to quit (kt6100 --quit), which is answered at
  // once and carried out from the loop as the menu's Exit.
  uint64_t WindowProc(const os::Message& message);
  void IconCallback(uint64_t mouseMessage);

  // The tray icon.
  void AddIcon(int image);
  void ChangeIcon(int image);
  void RemoveIcon();

  os::FormId form() const { return form_; }
  os::WindowHandle window() const { return window_; }
  std::string_view statusLine() const { return {status_, kStatusChars}; }
  std::vector<os::MenuItem> MenuItems() const;
  bool closed() const { return closed_; }

 private:
  void StartUp();
  void SetMenuCaptions();
  void BaseRetry();
  void SplashHide();
  void SayWhenNoTray();

  os::FormId form_ = 0;
  os::WindowHandle window_ = 0;
  char status_[kStatusChars + 1] = {};
  const char* autoawayCaption_;
  const char* aboutCaption_;
  const char* exitCaption_;
  // The two window timers of this window; the Skype link owns the others.
  os::TimerId splashTimer_ = 0;
  os::TimerId baseRetryTimer_ = 0;
  bool iconAdded_ = false;
  bool closed_ = false;
  uint32_t quitMessage_ = 0;
  os::TimerId quitTimer_ = 0;
  bool askingToExit_ = false;  // the exit question is up
  os::NoticeId ringNotice_ = 0;
};
