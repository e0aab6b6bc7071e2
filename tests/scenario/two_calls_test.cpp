// Two calls on one handset: a call waiting with its reminder, the recall key
// switching between the calls, hold and a second dial.
#include <algorithm>
#include <string>

#include "rudir/rudir.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

using sim::CallStatusPair;

class TwoCalls : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }
  // Recall, then run until Skype has `active` in progress and `held` on hold.
  void RecallTo(int32_t active, int32_t held) {
    ASSERT_TRUE(handsets.Recall(1));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(active) == "INPROGRESS" && CallStatus(held) == "LOCALHOLD"; }, 2000));
    Run(200);
    EXPECT_EQ(Rudir().callId, active);
    EXPECT_EQ(Rudir().secondCallId, held);
    EXPECT_EQ(Rudir().secondState, scHeld);
    EXPECT_EQ(Mode(1), HandsetMode::kConnected);
  }
  static size_t Count(const std::vector<CallStatusPair>& all, CallStatusPair pair) {
    return static_cast<size_t>(std::count(all.begin(), all.end(), pair));
  }
};

TEST_F(TwoCalls, CallWaitingIsRemindedEveryTenSecondsAndRecallSwitches) {
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  handsets.ClearHistory();
  ForgetSkype();

  // A second caller: the handset in the call is told a call waits and
  // shows who it is; nothing rings.
  const int32_t second = skype.IncomingCall("alice.smith");
  const uint64_t came = now();
  ASSERT_TRUE(RunUntil([this] { return !handsets[1].callStatuses.empty(); }, 1000));
  EXPECT_EQ(handsets[1].callStatus, CallStatusPair(4, 0));
  ASSERT_TRUE(RunUntil([this] { return !handsets[1].identities.empty(); }, 1000));
  EXPECT_EQ(handsets[1].identity.number, "alice.smith");
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(CallStatus(second), "RINGING");

  // The reminder comes every 10 s while the call waits.
  ASSERT_TRUE(RunUntil([this] { return Count(handsets[1].callStatuses, {4, 0}) == 3; }, 25000));
  const uint64_t third = now() - came;
  EXPECT_GE(third, 20000u);
  EXPECT_LE(third, 20300u);

  // Recall: the first call goes on hold, the waiting one is answered, and
  // the reminder stops.
  RecallTo(second, first);
  const size_t reminders = Count(handsets[1].callStatuses, {4, 0});
  Run(30000);
  EXPECT_EQ(Count(handsets[1].callStatuses, {4, 0}), reminders);

  // Recall switches back and forth.
  RecallTo(first, second);
  RecallTo(second, first);
  const std::string a = std::to_string(first);
  const std::string b = std::to_string(second);
  EXPECT_EQ(CommandsStarting("SET CALL"),
            (Lines{"SET CALL " + a + " STATUS ONHOLD", "SET CALL " + b + " STATUS INPROGRESS",
                   "SET CALL " + b + " STATUS ONHOLD", "SET CALL " + a + " STATUS INPROGRESS",
                   "SET CALL " + a + " STATUS ONHOLD", "SET CALL " + b + " STATUS INPROGRESS"}));

  // The far end of the active call hangs up: the handset shows the call
  // ended, and recall takes back the held one.
  skype.RemoteHangUp(second);
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(2, 2); }, 1000));
  EXPECT_EQ(Rudir().callState, csEnded);
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(first) == "INPROGRESS"; }, 2000));
  Run(200);
  EXPECT_EQ(handsets[1].callStatus, CallStatusPair(0, 3));
  EXPECT_EQ(Rudir().callId, first);
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(Rudir().secondState, scNone);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(first) == "FINISHED"; }, 1000));
}

TEST_F(TwoCalls, HangingUpOnAWaitingCallRingsForItTwoSecondsLater) {
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  const int32_t second = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
  handsets.ClearHistory();

  ASSERT_TRUE(handsets.OnHook(1));
  const uint64_t hung = now();
  ASSERT_TRUE(RunUntil([&] { return CallStatus(first) == "FINISHED"; }, 1000));
  EXPECT_EQ(CallStatus(second), "RINGING");
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 3000));
  const uint64_t rang = now() - hung;
  EXPECT_GE(rang, 2000u);
  EXPECT_LE(rang, 2200u);

  // Handset 2 takes the call that waited.
  Answer(2, second);
  EXPECT_EQ(Rudir().callId, second);
  EXPECT_EQ(Rudir().secondCallId, 0);
  EXPECT_EQ(Mode(1), HandsetMode::kIdle);
}

// The user hangs up on the call waiting or held, goes off hook again at
// once and so takes that call, and hangs up before Skype, slow, confirms
// it in progress: once Skype does, before the call rings again or after,
// nobody is on it, so it is held at Skype while the handsets ring for it.
struct TakenOver {
  bool held;
  uint64_t toldAfter;  // after the hang-up
};

class TakingOver : public TwoCalls, public ::testing::WithParamInterface<TakenOver> {};

TEST_P(TakingOver, AnAnswerToldAfterTheHandsetHungUpHoldsTheCall) {
  const auto [held, toldAfter] = GetParam();
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  const int32_t other = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
  if (held) RecallTo(other, first);
  const int32_t taken = held ? first : other;
  const int32_t ended = held ? other : first;
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(ended) == "FINISHED"; }, 1000));
  skype.SetSilentFor(SetCall(taken, "INPROGRESS"));
  ASSERT_TRUE(handsets.OffHook(2));
  // Inside the answer's wait.
  After(1000, [this] { ASSERT_TRUE(handsets.OnHook(2)); });
  After(1000 + toldAfter, [&] {
    skype.ClearScripts();
    skype.SetCallStatus(taken, "INPROGRESS");  // the answer, told late
  });
  Run(1000 + toldAfter);
  EXPECT_TRUE(RunUntil([&] { return CallStatus(taken) == "LOCALHOLD"; }, 1000)) << "nobody is on the call";
  EXPECT_TRUE(RunUntil([this] { return AllRinging(); }, 3000));
  EXPECT_EQ(Rudir().callId, taken);
  Answer(1, taken);
  EXPECT_EQ(Rudir().callState, csConnected);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(taken) == "FINISHED" && Rudir().callState == csIdle; }, 1000));
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterItRingsAgain, TakingOver,
                         ::testing::Values(TakenOver{false, 1000}, TakenOver{false, 3000}, TakenOver{true, 1000},
                                           TakenOver{true, 3000}),
                         [](const ::testing::TestParamInfo<TakenOver>& row) {
                           return std::string(row.param.held ? "Held" : "Waiting") + "ToldAfter" +
                                  std::to_string(row.param.toldAfter) + "ms";
                         });

TEST_F(TwoCalls, HoldAndDialASecondNumberThenRecallBack) {
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  ForgetSkype();

  // Recall alone: the call is held and the handset gets a new dial tone.
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(1, 1); }, 2000));
  EXPECT_EQ(CallStatus(first), "LOCALHOLD");
  EXPECT_EQ(Rudir().callState, csDialing);

  // A second number; before it answers, recall abandons it and takes the
  // held call back.
  const int32_t abandoned = DialOut(1, "5550100");
  ASSERT_NE(abandoned, 0);
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(first) == "INPROGRESS"; }, 2000));
  Run(200);
  EXPECT_EQ(CallStatus(abandoned), "CANCELLED");
  EXPECT_EQ(handsets[1].callStatus, CallStatusPair(0, 3));
  EXPECT_EQ(Rudir().callId, first);
  EXPECT_EQ(Rudir().secondState, scNone);

  // Again, and this time the second call answers: recall then switches
  // between the two.
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csDialing; }, 2000));
  const int32_t second = DialOut(1, "bob.jones");
  ASSERT_NE(second, 0);
  skype.RemoteAnswer(second);
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csConnected; }, 1000));
  RecallTo(first, second);
  RecallTo(second, first);

  // Hanging up ends the active call; the held one rings 2 s later.
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(second) == "FINISHED"; }, 1000));
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 3000));
  Answer(2, first);
}

}  // namespace
}  // namespace kt_scenario
