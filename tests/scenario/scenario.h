// The whole phone program in one process on the fake platform: the real
// eni_base.so loaded by name, the base-station model with its handsets
// behind a fake HID device, and the Skype model behind the fake window
// messages, all in virtual time. A test starts the program as it starts,
// then plays a user's road with the handsets' buttons and the Skype
// client's happenings, and asserts what the handsets show and what the
// Skype client was told.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/fake/fake.h"
#include "os/fake/fake_ui.h"
#include "os/fake/hid.h"
#include "os/fake/libraries.h"
#include "sim/base_station.h"
#include "sim/handsets.h"
#include "sim/skype_model.h"
#include "tests/support/phone_fixture.h"

namespace kt_scenario {

using Lines = std::vector<std::string>;
using sim::HandsetMode;

// The whole phone program in one process, as a test or the simulation
// plays it: made fresh, started, and torn down so that the next world in
// the same process starts from the same state.
class PhoneWorld {
 public:
  static constexpr uint8_t kHandsets = 2;

  PhoneWorld();
  ~PhoneWorld();
  PhoneWorld(const PhoneWorld&) = delete;
  PhoneWorld& operator=(const PhoneWorld&) = delete;

  // Starts the program as it starts: the main window with the Skype filter,
  // the base-station library bound by name, the Skype discovery, the idle
  // screen; then runs until the start-up queries are done and the handsets
  // are idle, and forgets what happened so far. Empty when the program came
  // up; otherwise what went wrong.
  std::string Start();

  void Run(uint64_t ms) { platform.loop.RunFor(ms); }
  // Runs until `done` holds, at most `ms`; true when it held.
  bool RunUntil(const std::function<bool()>& done, uint64_t ms = 10000) { return platform.loop.RunUntil(done, ms); }
  uint64_t now() const { return platform.clock.now(); }
  // Sets the local wall clock (the machine's zone stays).
  void SetLocalTime(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second = 0);

  HandsetMode Mode(uint8_t h) const { return handsets[h].mode; }
  bool AllRinging() const;
  bool NoneRinging() const;

  // The commands Skype received since the last ForgetSkype, in order.
  Lines Commands() const { return skype.Commands(); }
  // Those that begin with `prefix`.
  Lines CommandsStarting(const std::string& prefix) const;
  bool Received(const std::string& command) const;
  void ForgetSkype() { skype.ClearLog(); }
  std::string CallStatus(int32_t id);

  os::fake::FakePlatform platform;
  os::fake::FakeUi ui;
  os::fake::FakeHid hid;
  // The real libraries, from the test program's own directory.
  os::fake::FakeLibraries libraries;
  kt_test::RecordingView view;
  sim::BaseStation station;
  sim::Handsets handsets{station, kHandsets};
  os::fake::FakeHidDevice* device = nullptr;
  sim::SkypeModel skype;
  os::WindowHandle mainWindow = 0;
  bool bound = false;
  // While set, messages of the station for which it holds never reach the
  // host, as when the radio loses them.
  std::function<bool(const sim::Primitive&)> dropFromStation;

 private:
  sim::Reassembler toHostMessage_;
  std::vector<sim::Report> toHostReports_;
};

class ScenarioTest : public ::testing::Test, protected PhoneWorld {
 protected:
  ScenarioTest() = default;
  void TearDown() override;

  void StartPhone() { ASSERT_EQ(Start(), ""); }
  void Run(uint64_t ms) { PhoneWorld::Run(ms); }

  // An incoming call rung on every handset, its caller shown; the call id.
  int32_t RingIn(const std::string& from, const std::string& dispname = "");
  // A ringing handset takes the call; runs until Skype has it in progress.
  void Answer(uint8_t h, int32_t call);
  // A handset goes off hook and gets dial tone.
  void TakeLine(uint8_t h);
  // Dials on an open line; the call Skype placed for it (0 when none).
  int32_t DialOut(uint8_t h, const std::string& keys);

  // Runs `work` `ms` from now, inside whatever wait runs then.
  void After(uint64_t ms, std::function<void()> work) { platform.loop.At(now() + ms, std::move(work)); }
  static std::string SetCall(int32_t call, const std::string& status) {
    return "SET CALL " + std::to_string(call) + " STATUS " + status;
  }
  // The next call rings every handset, and the phone is `idle` once its
  // caller gives up.
  void ExpectTheNextCallRings(const std::function<bool()>& idle);
};

}  // namespace kt_scenario
