// Calls placed from a handset, by number or by Skype name, with DTMF; a
// call placed at the PC; failures while the handset is off hook; hanging
// up before Skype has named the call.
#include "rudir/rudir.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

using sim::CallStatusPair;

class OutgoingCall : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }
};

TEST_F(OutgoingCall, DialledNumbersAndNamesBecomeSkypeCalls) {
  struct Road {
    uint8_t handset;
    const char* keys;
    const char* command;
    const char* type;
  };
  const Road roads[] = {
      {1, "+1 555-0100", "CALL +15550100", "OUTGOING_PSTN"},
      {2, "0049 30 1234567", "CALL 0049301234567", "OUTGOING_PSTN"},
      {1, "bob.jones", "CALL bob.jones", "OUTGOING_P2P"},
  };
  for (const Road& r : roads) {
    SCOPED_TRACE(r.keys);
    ForgetSkype();
    TakeLine(r.handset);
    EXPECT_TRUE(handsets[r.handset].dialTone);
    EXPECT_EQ(Commands(), (Lines{"SET AUDIO_IN Korvale KT6100", "SET AUDIO_OUT Korvale KT6100"}));
    ForgetSkype();
    const int32_t call = DialOut(r.handset, r.keys);
    ASSERT_NE(call, 0);
    EXPECT_EQ(Commands(), Lines{r.command});
    EXPECT_EQ(skype.FindCall(call)->type, r.type);
    EXPECT_EQ(Rudir().callId, call);
    EXPECT_TRUE(NoneRinging()) << "our own call's ringing is not an incoming call";

    skype.RemoteAnswer(call);
    ASSERT_TRUE(RunUntil([] { return Rudir().callState == csConnected; }, 1000));
    Run(10000);
    ASSERT_TRUE(handsets.OnHook(r.handset));
    ASSERT_TRUE(RunUntil([&] { return Mode(r.handset) == HandsetMode::kIdle; }, 1000));
    EXPECT_EQ(CallStatus(call), "FINISHED");
    EXPECT_EQ(Rudir().callState, csIdle);
    Run(1000);
  }
}

TEST_F(OutgoingCall, KeysDuringTheCallAreSentAsTones) {
  TakeLine(1);
  const int32_t call = DialOut(1, "5550100");
  ASSERT_NE(call, 0);
  skype.RemoteAnswer(call);
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csConnected; }, 1000));
  ForgetSkype();
  // A voice menu: "press 1, then your code and hash"; a '+' has no tone.
  ASSERT_TRUE(handsets.Dial(1, "1"));
  Run(300);
  ASSERT_TRUE(handsets.Dial(1, "42*#"));
  Run(300);
  ASSERT_TRUE(handsets.Dial(1, "+9"));
  Run(300);
  EXPECT_EQ(skype.FindCall(call)->dtmf, "142*#9");
  const std::string head = "SET CALL " + std::to_string(call) + " DTMF ";
  EXPECT_EQ(Commands(), (Lines{head + "1", head + "4", head + "2", head + "*", head + "#", head + "9"}));

  // The far end hangs up: the station releases the handset.
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_TRUE(handsets[1].releasedByStation);
  EXPECT_EQ(handsets[1].releaseCause, 0);
  Run(100);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().engagedHandset, 0);
}

TEST_F(OutgoingCall, CallPlacedAtThePcIsNotBridgedUntilItEnds) {
  // The user calls from the Skype window.
  skype.Notify("CALL 1500 STATUS UNPLACED");
  skype.Notify("CALL 1500 STATUS ROUTING");
  skype.Notify("CALL 1500 STATUS RINGING");
  Run(500);
  EXPECT_EQ(Rudir().skypeLink, slPcCall);
  EXPECT_TRUE(NoneRinging()) << "the PC call's own ringing";
  skype.Notify("CALL 1500 STATUS INPROGRESS");
  Run(300);

  // Meanwhile a call comes in: it rings at the PC only, and a handset
  // cannot take the line.
  ForgetSkype();
  const int32_t waiting = skype.IncomingCall("+4930123456");
  Run(1000);
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(Commands(), Lines{});
  ASSERT_TRUE(handsets.OffHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(handsets[1].releaseCause, 50);
  EXPECT_EQ(Rudir().skypeLink, slPcCall);

  // The PC call ends: calls are bridged again, but the one that came in
  // meanwhile stays at the PC until its caller gives up.
  skype.Notify("CALL 1500 STATUS FINISHED");
  Run(300);
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  skype.RemoteHangUp(waiting);
  Run(300);
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(Rudir().callState, csIdle);
  RingIn("bob.jones");
  EXPECT_TRUE(AllRinging());
}

TEST_F(OutgoingCall, FailedCallWhileOffHookThenRecallForANewDialTone) {
  struct Failure {
    const char* name;
    const char* keys;
    std::function<void(int32_t call)> fail;
  };
  const Failure failures[] = {
      {"the call fails", "5550100", [this](int32_t call) { skype.SetCallStatus(call, "FAILED"); }},
      {"the far end refuses", "bob.jones", [this](int32_t call) { skype.RemoteHangUp(call); }},
      {"Skype refuses the target", "xy", nullptr},  // too short for a Skype name
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    TakeLine(1);
    const int32_t call = DialOut(1, f.keys);
    if (f.fail) {
      ASSERT_NE(call, 0);
      f.fail(call);
    } else {
      EXPECT_EQ(call, 0);
    }
    // The handset stays off hook and shows that the call ended.
    ASSERT_TRUE(RunUntil([] { return Rudir().callState == csEnded; }, 1000));
    Run(300);
    EXPECT_EQ(handsets[1].callStatus, CallStatusPair(2, 2));
    EXPECT_EQ(Mode(1), HandsetMode::kConnected);

    // Recall gives a new dial tone, and a new number goes out.
    ASSERT_TRUE(handsets.Recall(1));
    ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(1, 1); }, 1000));
    EXPECT_EQ(Rudir().callState, csDialing);
    const int32_t next = DialOut(1, "5550177");
    ASSERT_NE(next, 0);
    EXPECT_EQ(skype.FindCall(next)->partnerHandle, "5550177");
    ASSERT_TRUE(handsets.OnHook(1));
    ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
    EXPECT_EQ(CallStatus(next), "CANCELLED");
    Run(1000);
    EXPECT_EQ(Rudir().callState, csIdle);
  }

  // A new dial tone that is left alone: after 60 s the handset is told
  // that nothing was dialled.
  TakeLine(2);
  const uint64_t since = now();
  ASSERT_TRUE(RunUntil([this] { return handsets[2].callStatus == CallStatusPair(3, 2); }, 70000));
  EXPECT_GE(now() - since, 59900u);
  EXPECT_LE(now() - since, 60200u);
}

// Skype does not take the number (its window refuses the message): the
// handset hears that the call failed instead of silence until it hangs up.
TEST_F(OutgoingCall, ANumberSkypeDoesNotTakeFails) {
  TakeLine(1);
  skype.SetTakesCommands(false);
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  EXPECT_TRUE(RunUntil([this] { return handsets[1].callStatus == sim::CallStatusPair(2, 2); }, 2000));
  EXPECT_EQ(Rudir().callState, csEnded);
  skype.SetTakesCommands(true);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(1000);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().engagedHandset, 0);
}

TEST_F(OutgoingCall, HangUpBeforeTheCallNumberIsKnown) {
  TakeLine(1);
  ForgetSkype();
  // The user dials and puts the handset down at once, before the program
  // has taken Skype's answer naming the call from its queue.
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  Run(30);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  const int32_t call = skype.lastPlacedCall();
  ASSERT_NE(call, 0);
  EXPECT_EQ(Rudir().callId, 0);

  // Once the call's number arrives, the program ends it.
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "CANCELLED"; }, 2000));
  Run(2000);
  EXPECT_EQ(Commands(), (Lines{"CALL 5550100", "SET CALL " + std::to_string(call) + " STATUS FINISHED"}));
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  EXPECT_EQ(Rudir().rudirFlags & rfHungUpBeforeId, 0);
  EXPECT_TRUE(NoneRinging());
}

// Skype's "STATUS RINGING" for the phone's own outgoing call, still queued
// when the handset hangs up, must not be taken for a new incoming call once
// the phone is idle: nothing would stop that ringing, since Skype's answer
// to the finish was taken as its confirmation.
TEST_F(OutgoingCall, NoRingForTheCallJustHungUp) {
  TakeLine(1);
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  // Skype names the call and reports it ringing at the far end; the user
  // hangs up as soon as the call is known, before that report is taken.
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csRouting; }, 1000));
  ASSERT_GT(QueuedRudirEvents(), 0);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(5000);
  EXPECT_EQ(CallStatus(skype.lastPlacedCall()), "CANCELLED");
  EXPECT_EQ(handsets[1].rings, 0u);
  EXPECT_EQ(handsets[2].rings, 0u);
  EXPECT_EQ(Rudir().callState, csIdle);
}

}  // namespace
}  // namespace kt_scenario
