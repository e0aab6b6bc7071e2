// The two links going away during a call: the base station unplugged and
// plugged in again, and the Skype user logging out and in again.
#include "rudir/rudir.h"
#include "skype/transport.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

class Links : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }
};

TEST_F(Links, BaseLostDuringACallAndFoundAgain) {
  const int32_t call = RingIn("+4930123456");
  Answer(1, call);
  ForgetSkype();

  // The base is unplugged: the call is finished at Skype and the phone
  // forgets it.
  handsets.Unplug();
  const uint64_t lost = now();
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED"; }, 1000));
  const uint64_t finished = now() - lost;
  EXPECT_EQ(Commands(), (Lines{"SET CALL " + std::to_string(call) + " STATUS FINISHED"}));
  EXPECT_EQ(Rudir().baseConnected, 0);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  EXPECT_EQ(Rudir().engagedHandset, 0);
  ASSERT_FALSE(view.statusTexts.empty());
  EXPECT_EQ(view.statusTexts.back(), "KT6100 Base not connected");

  // Five seconds later the user is asked to connect the base, and the
  // tray shows it missing.
  EXPECT_TRUE(view.dialog.empty());
  ASSERT_TRUE(RunUntil([this] { return !view.dialog.empty(); }, 6000));
  EXPECT_GE(now() - lost, 5000u);
  EXPECT_LE(now() - lost, 5300u);
  EXPECT_EQ(view.dialog.back(), true);
  EXPECT_EQ(view.icons.back(), 2);

  // A call while the base is away rings at the PC only.
  ForgetSkype();
  const int32_t missed = skype.IncomingCall("+4930999");
  Run(2000);
  EXPECT_EQ(Commands(), Lines{});
  skype.RemoteHangUp(missed);
  Run(500);

  // Plugged in again: the handsets get the idle screen at once, the dialog
  // goes, the audio is routed to the base again.
  handsets.ClearHistory();
  handsets.Plug();
  const uint64_t back = now();
  ASSERT_TRUE(RunUntil([this] { return !handsets[1].idleUpdates.empty(); }, 1000));
  const uint64_t found = now() - back;
  EXPECT_EQ(handsets[2].idleUpdates.size(), 1u);
  EXPECT_EQ(Rudir().baseConnected, 1);
  EXPECT_EQ(view.dialog.back(), false);
  EXPECT_EQ(view.icons.back(), 0);
  EXPECT_EQ(view.statusTexts.back(), "KT6100 connected");
  EXPECT_TRUE(Received("SET AUDIO_IN Korvale KT6100"));

  // For the next 10 s a handset cannot take the line.
  Run(3000);
  ASSERT_TRUE(handsets.OffHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_TRUE(handsets[1].releasedByStation);
  EXPECT_EQ(handsets[1].releaseCause, 50);

  // Then the settling ends with an idle screen, and it can.
  ASSERT_TRUE(RunUntil([this] { return handsets[1].idleUpdates.size() == 2; }, 8000));
  EXPECT_GE(now() - back, 10000u);
  EXPECT_LE(now() - back, 10300u);
  TakeLine(1);
  std::printf("[ figures ] call finished %llu ms after the unplug; idle screen %llu ms after the plug\n",
              static_cast<unsigned long long>(finished), static_cast<unsigned long long>(found));
}

TEST_F(Links, SkypeLoggingOutDuringACall) {
  const int32_t call = RingIn("bob.jones");
  Answer(2, call);
  handsets.ClearHistory();

  // The user logs out of Skype: the handset's line is released, and a
  // second later the handsets show the user offline.
  skype.LogOut();
  ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kIdle; }, 1000));
  EXPECT_TRUE(handsets[2].releasedByStation);
  EXPECT_EQ(Rudir().skypeLink, slNotAttached);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  EXPECT_EQ(view.statusTexts.back(), "SKYPE not logged in");
  ASSERT_TRUE(RunUntil([this] { return !handsets[1].idleUpdates.empty(); }, 2000));
  EXPECT_EQ(handsets[1].idle.status, 1);  // offline

  // Handsets are refused what needs Skype.
  ASSERT_TRUE(handsets.OffHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(handsets[1].releaseCause, 50);
  ASSERT_TRUE(handsets.Feature(1, {0x9A, 'B'}));
  Run(200);
  EXPECT_EQ(handsets[1].reply, "Not available");

  // Logged in again, Skype is found and attached anew, and calls ring
  // the handsets again.
  skype.LogIn();
  ASSERT_TRUE(RunUntil([] { return Rudir().skypeLink == slAttached; }, 3000));
  ASSERT_TRUE(RunUntil([this] { return Received("SET AUDIO_OUT Korvale KT6100"); }, 10000));
  Run(2000);
  EXPECT_EQ(handsets[1].idle.status, 0);  // online
  RingIn("+4930123456");
  EXPECT_TRUE(AllRinging());
}

}  // namespace
}  // namespace kt_scenario
