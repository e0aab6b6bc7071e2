// A fresh phone program for each test: the fake platform, every module of
// the phone logic reset, the base-station library replaced by a recorder of
// the primitives sent to it, and a recording shell view.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/fake/fake.h"
#include "os/fake/fake_ui.h"
#include "rudir/presentation.h"

namespace kt_test {

// What the phone sent to the base-station library, one line per call:
// "RELEASE_ind 2 0", "Timer 13 12000", "INFO_ind 255 C 07 9a 4f ...".
std::vector<std::string>& EniCalls();

class RecordingView : public ShellView {
 public:
  void ShowStatusText(const char* text) override { statusTexts.emplace_back(text); }
  void ShowTrayIcon(int index) override { icons.push_back(index); }
  void ShowConnectBaseDialog(bool visible) override { dialog.push_back(visible); }
  std::vector<std::string> statusTexts;
  std::vector<int> icons;
  std::vector<bool> dialog;
};

// A scripted Skype client on the fake bus: records the commands it gets
// and answers each with what `reply` returns, sent back to the program
// before its own call returns. Without `reply` it confirms call-status
// changes ("SET CALL 5 STATUS FINISHED" gives "CALL 5 STATUS FINISHED",
// ONHOLD gives LOCALHOLD).
class ScriptedSkype {
 public:
  ScriptedSkype();
  ~ScriptedSkype();
  os::WindowHandle window() const { return window_; }
  // Answers the discovery with this attach status (-1: stays silent).
  int attachAnswer = 0;
  // The copy-data result (0 = Skype did not take the command).
  uint64_t copyDataResult = 1;
  std::function<std::vector<std::string>(const std::string&)> reply;
  std::vector<std::string> commands;
  std::vector<os::WindowHandle> discoveries;  // the reply windows announced
  // Sends a notification text to `to` as Skype would.
  uint64_t Notify(os::WindowHandle to, const std::string& text);

 private:
  os::WindowHandle window_ = 0;
};

class PhoneTest : public ::testing::Test {
 protected:
  PhoneTest();
  ~PhoneTest() override;

  // The program's main window on the fake bus, running the Skype filter.
  os::WindowHandle MainWindow();
  // Discovery and attach with the scripted client; leaves skypeLink 1
  // without starting the start-up queries.
  void AttachSkype();

  os::fake::FakePlatform platform;
  os::fake::FakeUi ui;
  RecordingView view;
  ScriptedSkype skype;

 private:
  os::WindowHandle mainWindow_ = 0;
};

}  // namespace kt_test
