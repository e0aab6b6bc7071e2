// The whole phone program on the fake platform: a recording user
// interface, a settable system and process table, machine settings in
// memory, the Skype client model on the fake bus, and the two libraries as
// tables. The base-station library's ENI_Init finds a station only while
// `basePresent` is set; its other entry points are recorded.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/fake/fake.h"
#include "os/fake/fake_ui.h"
#include "os/fake/notifications.h"
#include "os/fake/processes.h"
#include "os/fake/system.h"
#include "os/libraries.h"
#include "os/settings.h"
#include "sim/skype_model.h"

namespace kt_app_test {

// Registry keys in memory: key path -> values in order.
class MemorySettings : public os::Settings {
 public:
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> keys;  // lower-case paths
  int openKeys = 0;

  os::SettingsKey OpenMachineKey(std::string_view path) override;
  void CloseKey(os::SettingsKey key) override;
  bool EnumValue(os::SettingsKey key, size_t index, size_t nameCapacity, size_t dataCapacity,
                 std::string& name, std::string& data) override;
};

// Libraries by name, each a table of exports.
class TableLibraries : public os::Libraries {
 public:
  std::map<std::string, std::map<std::string, void*>> tables;
  std::vector<std::string> loads;

  os::LibraryHandle Load(std::string_view name) override;
  void* Lookup(os::LibraryHandle library, std::string_view exportName) override;
};

// The base-station library's side.
struct FakeBase {
  bool present = true;
  int inits = 0;
  std::vector<std::string> calls;  // "RELEASE_ind 2 0", "Timer 13 12000", ...
};
FakeBase& Base();

class AppTest : public ::testing::Test {
 protected:
  AppTest();
  ~AppTest() override;

  // The window of that name as the fake user interface keeps it.
  std::string Status() { return ui.Text("TMainForm", "Status"); }
  std::string AboutStatus() { return ui.Text("TaboutForm", "Label3"); }
  // The commands Skype received that begin with `prefix`.
  std::vector<std::string> SkypeCommands(const std::string& prefix = "") const;
  // Starts the program and runs virtual time until the start-up is done
  // and the window is hidden again.
  void StartAndSettle();
  // The status lines shown once each text had scrolled in fully.
  std::vector<std::string> FinishedStatusLines();

  os::fake::FakePlatform platform;
  os::fake::FakeUi ui;
  os::fake::FakeNotifications notifications;
  os::fake::FakeSystem system;
  os::fake::FakeProcesses processes;
  MemorySettings settings;
  TableLibraries libraries;
  std::unique_ptr<sim::SkypeModel> skype;
};

}  // namespace kt_app_test
