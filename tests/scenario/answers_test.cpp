// Roads where Skype's word is not the plain, prompt "done": it comes late,
// it refuses, it never comes, the client goes away and comes back, or a
// client tells a call's end its own way. What the user sees must still be
// what Skype has.
#include <algorithm>
#include <ostream>

#include "rudir/rudir.h"
#include "skype/commands.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

using sim::CallStatusPair;

class Answers : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }

  static bool PhoneIdle() {
    const RudirState& s = Rudir();
    return s.callState == csIdle && s.secondState == scNone && s.callId == 0 && s.secondCallId == 0 &&
           s.engagedHandset == 0 && s.skypeLink == slAttached;
  }
  unsigned Rings() const { return handsets[1].rings + handsets[2].rings; }
  size_t Shown(uint8_t h, CallStatusPair pair) const {
    const auto& shown = handsets[h].callStatuses;
    return static_cast<size_t>(std::count(shown.begin(), shown.end(), pair));
  }
  void ExpectTheNextCallRings() { ScenarioTest::ExpectTheNextCallRings(PhoneIdle); }
  // A call handset 1 answered whose answer Skype took and never carried
  // out: it still rings there, and the phone counts it connected.
  int32_t ConnectedWhileItRingsAtSkype() {
    const int32_t call = RingIn("+4930111222");
    skype.SetSilentFor(SetCall(call, "INPROGRESS"));
    EXPECT_TRUE(handsets.PressTalk(1));
    EXPECT_TRUE(RunUntil([] { return Rudir().callState == csConnected; }, 6000));
    return call;
  }
  // The call ends, by its caller or by handset 1 hanging up; no handset
  // rings for it after, and the phone is idle.
  void ExpectItEndsAndRingsNoMore(int32_t call, bool callerGivesUp, const char* why) {
    skype.ClearScripts();
    if (callerGivesUp) {
      skype.RemoteHangUp(call);
      ASSERT_TRUE(RunUntil([&] { return Mode(1) == HandsetMode::kIdle; }, 1000));
    } else {
      ASSERT_TRUE(handsets.OnHook(1));
      ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED"; }, 1000));
    }
    Run(4000);
    EXPECT_EQ(Rings(), 0u) << why;
    EXPECT_TRUE(PhoneIdle());
  }
  // A number dialled on handset `h` goes out and rings the callee; the
  // phone does not end it itself. Hung up afterwards.
  void ExpectANumberDialledRings(uint8_t h) {
    TakeLine(h);
    const int32_t dialled = DialOut(h, "5550100");
    ASSERT_NE(dialled, 0);
    Run(1000);
    EXPECT_EQ(CallStatus(dialled), "RINGING") << "the phone ended the call the user just dialled";
    EXPECT_EQ(Rudir().callId, dialled);
    ASSERT_TRUE(handsets.OnHook(h));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(dialled) == "CANCELLED" && PhoneIdle(); }, 1000));
  }
  // Holds the loop inside `levels` waits nested in each other for `ms`, as
  // handlers that wait for Skype inside each other's waits do.
  static void HoldNested(int levels, uint32_t ms) {
    if (levels == 0) return;
    bool entered = false;
    WaitUntil("nested", ms, [&] {
      if (!entered) {
        entered = true;
        HoldNested(levels - 1, ms);
      }
      return false;
    });
  }
};

// ---- a client that logs out and in again while the loop is held ----

// The tick holds the loop: the recall's hold waits for a confirmation that
// does not come, and a call's text queues behind it. Skype logs out (its
// calls end without a word) and in again before the loop is free.
struct LoopHeldOverALogIn {
  const char* name;
  bool ringing;         // the queued text: a call ringing in, else one placed at the PC
  bool pcCallSecond;    // the hang-up also ends a second call taken at the PC
  bool browseContacts;  // handset 2 opens its contacts and Skype is slow to answer
};

void PrintTo(const LoopHeldOverALogIn& c, std::ostream* os) { *os << c.name; }

class CallTextsFromBeforeALogOut : public Answers, public ::testing::WithParamInterface<LoopHeldOverALogIn> {};

TEST_P(CallTextsFromBeforeALogOut, ActOnNothingAfterTheLogIn) {
  const LoopHeldOverALogIn& c = GetParam();
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  if (c.pcCallSecond) {
    const int32_t second = skype.IncomingCall("bob.jones");
    ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
    skype.SetCallStatus(second, "INPROGRESS");  // taken at the PC
    Run(300);
  }
  skype.SetSilentFor("SET CALL ");
  skype.SetSilentFor("GET SKYPEVERSION");
  ASSERT_TRUE(handsets.Recall(1));
  After(200, [this, &c] {
    if (c.ringing) skype.IncomingCall("alice.smith");
    else skype.Notify("CALL 777 STATUS ROUTING");
  });
  if (c.browseContacts) After(300, [this] { handsets.Feature(2, {0x9A, 'L', 0, 0, 0}); });
  After(500, [this] { handsets.OnHook(1); });
  After(800, [this] { skype.LogOut(); });
  After(1000, [this] {
    skype.ClearScripts();
    skype.LogIn();
  });
  Run(1000);
  handsets.ClearHistory();
  Run(9000);
  EXPECT_EQ(Rings(), 0u) << "the handsets rang for a call that is gone";
  EXPECT_TRUE(NoneRinging());
  EXPECT_TRUE(PhoneIdle()) << "callState " << int{Rudir().callState} << ", skypeLink " << int{Rudir().skypeLink};
  ExpectTheNextCallRings();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CallTextsFromBeforeALogOut,
    ::testing::Values(LoopHeldOverALogIn{"RingingHangUpEndsASecondCall", true, true, false},
                      LoopHeldOverALogIn{"PlacedAtThePcHangUpEndsASecondCall", false, true, false},
                      LoopHeldOverALogIn{"RingingContactListWaits", true, false, true},
                      LoopHeldOverALogIn{"PlacedAtThePcContactListWaits", false, false, true}),
    [](const ::testing::TestParamInfo<LoopHeldOverALogIn>& row) { return std::string(row.param.name); });

// ---- the handset that answers before the phone heard it ring ----

TEST_F(Answers, AHandsetAnsweringBeforeThePhoneHeardItRingGetsTheCall) {
  // Skype confirms the answer this long after the handset took the call.
  for (const uint64_t delay : {300u, 1500u}) {
    SCOPED_TRACE(delay);
    const int32_t call = skype.IncomingCall("+4930111222");
    skype.SetSilentFor(SetCall(call, "INPROGRESS"));
    skype.OnCommand([this, call, delay](const std::string& command) {
      if (command == SetCall(call, "INPROGRESS")) After(delay, [this, call] { skype.SetCallStatus(call, "INPROGRESS"); });
    });
    ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 1000));
    ASSERT_EQ(Rudir().callState, csOffered) << "the road needs the alert not handled yet";
    ASSERT_TRUE(handsets.PressTalk(2));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "INPROGRESS"; }, 3000));
    Run(500);
    EXPECT_EQ(Mode(2), HandsetMode::kConnected);
    EXPECT_EQ(Rudir().callState, csConnected);
    // A call in progress: its keys are tones, and a second caller waits.
    ASSERT_TRUE(handsets.Dial(2, "5"));
    Run(300);
    EXPECT_EQ(skype.FindCall(call)->dtmf, "5");
    const int32_t second = skype.IncomingCall("bob.jones");
    EXPECT_TRUE(RunUntil([this] { return handsets[2].callStatus == CallStatusPair(4, 0); }, 1000));
    EXPECT_EQ(CallStatus(second), "RINGING");
    skype.ClearScripts();
    skype.OnCommand(nullptr);
    skype.RemoteHangUp(second);
    ASSERT_TRUE(handsets.OnHook(2));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED" && PhoneIdle(); }, 1000));
  }
}

// ---- an error is the answer of the command it answers ----

TEST_F(Answers, ANumberSkypeCannotCallIsToldFailedAndEndsNoLaterCall) {
  struct Case {
    const char* what;
    bool answerOwed;  // an earlier answer of a call was never confirmed
    bool hangUpFirst; // the handset hangs up before Skype's error comes
  };
  const Case cases[] = {
      {"an answer is still owed", true, false},
      {"hung up before the error", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.answerOwed) {
      // Skype takes the answer and never says so; the caller gives up.
      const int32_t call = RingIn("+4930111222");
      skype.SetSilentFor(SetCall(call, "INPROGRESS"));
      ASSERT_TRUE(handsets.PressTalk(1));
      Run(4500);
      skype.RemoteHangUp(call);
      ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
      skype.ClearScripts();
    }
    TakeLine(1);
    handsets.ClearHistory();
    if (c.hangUpFirst) {
      skype.SetSilentFor("CALL ");
      ASSERT_TRUE(handsets.Dial(1, "12"));
      Run(300);
      ASSERT_TRUE(handsets.OnHook(1));
      Run(300);
      skype.Notify("ERROR 38 Invalid target");
      skype.ClearScripts();
      ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
    } else {
      ASSERT_TRUE(handsets.Dial(1, "12"));  // too short a number: Skype refuses it
      EXPECT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(2, 2); }, 1000))
          << "no \"call failed\" for a number Skype refused";
      // Recall gives a new dial tone for the next number.
      ASSERT_TRUE(handsets.Recall(1));
      EXPECT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(1, 1); }, 1000));
      ASSERT_TRUE(handsets.OnHook(1));
      ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
    }
    // Much later, the user's next number goes out and stays up.
    Run(20000);
    ExpectANumberDialledRings(1);
  }
}

// ---- the error of a call turned away, told after a number went out ----

TEST_F(Answers, TheErrorOfACallTurnedAwayIsNotTheRefusalOfTheNumberDialled) {
  // A caller comes while the handset has dial tone: the phone turns the
  // call away, and the caller gives up before Skype (slow) gets to it. The
  // user dials and hangs up before Skype answers that. Skype answers in
  // order: the error of the finish, then the dialled call as it goes out.
  // That call is the user's, hung up: the phone ends it, and the PC has no
  // call of its own.
  TakeLine(1);
  skype.SetSilentFor("SET CALL ");
  const int32_t caller = skype.IncomingCall("+4930111222");
  ASSERT_TRUE(RunUntil([&] { return Received(SetCall(caller, "FINISHED")); }, 1000));
  skype.RemoteHangUp(caller);
  Run(300);
  skype.SetSilentFor("CALL ");
  ASSERT_TRUE(handsets.Dial(1, "alice.smith"));
  Run(300);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(300);
  skype.ClearScripts();
  skype.Notify("ERROR 24 Cannot change status of a finished call");
  const int32_t dialled = skype.OutgoingCall("alice.smith");
  EXPECT_TRUE(RunUntil([&] { return CallStatus(dialled) == "CANCELLED"; }, 2000))
      << "the call the user hung up on rings the callee on";
  EXPECT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000))
      << "the user's own call is taken for the PC's";
  skype.RemoteHangUp(dialled);
  Run(1000);
  ExpectTheNextCallRings();
}

// A call turned away for the dial tone: its finish is owed an answer that
// kt6100-sip gives only later, with the call's end. The user dials a name
// no one has, and Skype refuses it at once: that error is the number's
// (only a number gets it), and the handset hears that the call failed.
TEST_F(Answers, ANumbersRefusalIsTheNumbersWhileAFinishIsOwed) {
  TakeLine(1);
  skype.SetSilentFor("SET CALL ");
  const int32_t caller = skype.IncomingCall("+4930111222");
  ASSERT_TRUE(RunUntil([&] { return Received(SetCall(caller, "FINISHED")); }, 1000));
  Run(300);
  skype.SetAnswerFor("CALL ", {"ERROR 38 Invalid target"});
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.Dial(1, "nobody.here"));
  EXPECT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(2, 2); }, 2000))
      << "silence instead of the call failing";
  EXPECT_EQ(Rudir().callState, csEnded);
  skype.ClearScripts();
  skype.RemoteHangUp(caller);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(1000);
  ExpectTheNextCallRings();
}

// While a number dialled goes out and Skype is slow to name its call, the
// user at the PC holds another call: the handset hears that the call
// failed, and hangs up. The number's call, named later, is ended: it is no
// call of the PC's, and nothing rings the callee on.
TEST_F(Answers, ANumberTheHandsetWasToldFailedIsEndedOnceNamed) {
  // Two calls placed at the PC; the first ends, and with it the PC's call
  // period, while the other goes on.
  const int32_t first = skype.OutgoingCall("alice.smith");
  Run(500);
  const int32_t other = skype.OutgoingCall("carol.king");
  skype.RemoteAnswer(other);
  Run(500);
  skype.RemoteHangUp(first);
  ASSERT_TRUE(RunUntil([] { return Rudir().skypeLink == slAttached; }, 1000));
  TakeLine(1);
  skype.SetSilentFor("CALL ");
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  ASSERT_TRUE(RunUntil([this] { return Received("CALL 5550100"); }, 1000));
  skype.SetCallStatus(other, "LOCALHOLD");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(2, 2); }, 1000));
  ASSERT_TRUE(handsets.OnHook(1));
  Run(300);
  skype.ClearScripts();
  const int32_t dialled = skype.OutgoingCall("5550100");  // named at last
  EXPECT_TRUE(RunUntil([&] { return CallStatus(dialled) == "CANCELLED" || CallStatus(dialled) == "FINISHED"; }, 2000))
      << "the call the user was told failed rings the callee on";
  EXPECT_EQ(Rudir().skypeLink, slAttached) << "the user's own call is taken for the PC's";
  skype.RemoteHangUp(other);
  Run(1000);
  ExpectTheNextCallRings();
}

// The user at the PC places a call just before the number dialled on the
// handset goes out; the phone hears of the PC's call only after it sent
// the number. That call was told before the number went out: it is the
// PC's, and the number's own call is the handset's.
TEST_F(Answers, ACallPlacedAtThePcJustBeforeANumberGoesOutIsThePcs) {
  TakeLine(1);
  const int32_t atThePc = skype.OutgoingCall("carol.king");
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  Run(1000);
  const int32_t dialled = skype.lastPlacedCall();
  ASSERT_NE(dialled, atThePc);
  EXPECT_EQ(Rudir().callId, dialled) << "the PC's call taken for the number's";
  EXPECT_EQ(Rudir().callState, csRouting);
  EXPECT_EQ(CallStatus(dialled), "RINGING");
  EXPECT_EQ(CallStatus(atThePc), "RINGING") << "the PC's call ended";
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(dialled) == "CANCELLED" || CallStatus(dialled) == "FINISHED"; }, 1000));
  skype.RemoteHangUp(atThePc);
  Run(1000);
  ExpectTheNextCallRings();
}

// A slow Skype: the user dials a name, hangs up before Skype names its
// call, takes the line again and dials a number. Skype names both calls in
// order: the first is ended, the second is the handset's own.
TEST_F(Answers, TwoNumbersOutBeforeSkypeNamesEitherAreBothTheHandsets) {
  TakeLine(1);
  skype.SetSilentFor("CALL ");
  ASSERT_TRUE(handsets.Dial(1, "carol.king"));
  ASSERT_TRUE(RunUntil([this] { return Received("CALL carol.king"); }, 1000));
  ASSERT_TRUE(handsets.OnHook(1));
  Run(300);
  TakeLine(1);
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  ASSERT_TRUE(RunUntil([this] { return Received("CALL 5550100"); }, 1000));
  skype.ClearScripts();
  const int32_t first = skype.OutgoingCall("carol.king");
  const int32_t second = skype.OutgoingCall("5550100");
  Run(1000);
  EXPECT_TRUE(CallStatus(first) == "CANCELLED" || CallStatus(first) == "FINISHED") << "the call hung up on rings on";
  EXPECT_EQ(Rudir().callId, second) << "the number dialled is taken for a call of the PC's";
  EXPECT_EQ(Rudir().callState, csRouting);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(second) == "CANCELLED"; }, 1000));
  Run(1000);
  ExpectTheNextCallRings();
}

// ---- the answer of an earlier command, told after a number went out ----

// A command went to Skype before the number and is still unanswered; the
// user dials and hangs up before Skype answers either. Skype answers in
// order: that command's error, then the dialled call as it goes out. The
// error is no refusal of the number: the call is the user's, hung up, and
// the phone ends it; the PC has no call of its own.
class TheAnswerOfAnEarlierCommand;
struct EarlierAnswer {
  const char* name;
  // Leaves the earlier command unanswered and handset 1 idle.
  void (*leave)(TheAnswerOfAnEarlierCommand& test);
  const char* error;
  int errors;
};
void PrintTo(const EarlierAnswer& c, std::ostream* os) { *os << c.name; }

class TheAnswerOfAnEarlierCommand : public Answers, public ::testing::WithParamInterface<EarlierAnswer> {
 public:
  // A call turned away for the dial tone, which the caller's side then
  // ends itself as a finish would (refused at the PC).
  static void TurnedAwayCallEndedAsByAFinish(TheAnswerOfAnEarlierCommand& t) {
    t.TakeLine(1);
    t.skype.SetSilentFor("SET CALL ");
    const int32_t caller = t.skype.IncomingCall("+4930111222");
    ASSERT_TRUE(t.RunUntil([&] { return t.Received(SetCall(caller, "FINISHED")); }, 1000));
    t.skype.SetCallStatus(caller, "REFUSED");
    t.Run(300);
    ASSERT_TRUE(t.handsets.OnHook(1));
    t.Run(300);
  }
  // Keys pressed in a call that the far end then ended: Skype tells the
  // tones' errors in their turn.
  static void TonesOfACallThatEnded(TheAnswerOfAnEarlierCommand& t) {
    const int32_t call = t.RingIn("+4930111222");
    t.Answer(1, call);
    t.skype.SetSilentFor("SET CALL ");
    ASSERT_TRUE(t.handsets.Dial(1, "123"));
    t.Run(300);
    t.skype.RemoteHangUp(call);
    ASSERT_TRUE(t.RunUntil([&] { return t.Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
  }
  // A call answered on the handset and ended there before Skype took the
  // answer, whose caller gave up while the finish waited for Skype: a
  // finish is always answered, late or not.
  static void FinishOfACallMissedMeanwhile(TheAnswerOfAnEarlierCommand& t) {
    const int32_t call = t.RingIn("+4930111222");
    t.skype.SetSilentFor("SET CALL ");
    ASSERT_TRUE(t.handsets.PressTalk(1));
    t.Run(500);
    ASSERT_TRUE(t.handsets.Reject(1));
    ASSERT_TRUE(t.RunUntil([&] { return t.Received(SetCall(call, "FINISHED")); }, 1000));
    t.Run(200);
    t.skype.RemoteHangUp(call);
    ASSERT_TRUE(t.RunUntil([&] { return t.Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 5000));
  }
};

TEST_P(TheAnswerOfAnEarlierCommand, IsNoRefusalOfTheNumberDialled) {
  const EarlierAnswer& c = GetParam();
  c.leave(*this);
  if (HasFatalFailure()) return;
  TakeLine(1);
  skype.SetSilentFor("CALL ");
  ASSERT_TRUE(handsets.Dial(1, "alice.smith"));
  Run(300);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(300);
  skype.ClearScripts();
  for (int i = 0; i < c.errors; ++i) skype.Notify(c.error);
  const int32_t dialled = skype.OutgoingCall("alice.smith");
  EXPECT_TRUE(RunUntil([&] { return CallStatus(dialled) == "CANCELLED"; }, 2000))
      << "the call the user hung up on rings the callee on";
  EXPECT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000))
      << "the user's own call is taken for the PC's";
  skype.RemoteHangUp(dialled);
  Run(1000);
  ExpectTheNextCallRings();
}

INSTANTIATE_TEST_SUITE_P(
    ToldAfterANumberWentOut, TheAnswerOfAnEarlierCommand,
    ::testing::Values(
        EarlierAnswer{"FinishOfACallEndedAsByIt", &TheAnswerOfAnEarlierCommand::TurnedAwayCallEndedAsByAFinish,
                      "ERROR 24 Cannot change status of a finished call", 1},
        EarlierAnswer{"TonesOfACallThatEnded", &TheAnswerOfAnEarlierCommand::TonesOfACallThatEnded,
                      "ERROR 22 Call not in progress", 3},
        EarlierAnswer{"FinishOfACallMissedWhileItWaited", &TheAnswerOfAnEarlierCommand::FinishOfACallMissedMeanwhile,
                      "ERROR 24 Cannot change status of a finished call", 1}),
    [](const ::testing::TestParamInfo<EarlierAnswer>& row) { return std::string(row.param.name); });

// ---- the base lost before Skype names the call dialled ----

TEST_F(Answers, ANumberWhoseLineWentWithTheBaseIsEndedOnceSkypeNamesIt) {
  // Skype is slow to place the number; meanwhile the base is unplugged,
  // and the line with it. The call Skype then places is nobody's: the
  // phone ends it, whether the base is back by then or not.
  for (const bool backFirst : {true, false}) {
    SCOPED_TRACE(backFirst ? "the base back first" : "the base still away");
    TakeLine(1);
    skype.SetSilentFor("CALL ");
    ASSERT_TRUE(handsets.Dial(1, "5550100"));
    Run(300);
    handsets.Unplug();
    Run(300);
    if (backFirst) {
      handsets.Plug();
      Run(3000);
    }
    skype.ClearScripts();
    const int32_t dialled = skype.OutgoingCall("5550100");
    EXPECT_TRUE(RunUntil([&] { return CallStatus(dialled) == "CANCELLED"; }, 2000))
        << "the call whose line went rings the callee on";
    if (!backFirst) {
      handsets.Plug();
      Run(3000);
    }
    EXPECT_TRUE(RunUntil([] { return PhoneIdle(); }, 1000)) << "the call is taken for the PC's";
    skype.RemoteHangUp(dialled);
    Run(20000);
    ExpectANumberDialledRings(1);
  }
}

// ---- a held call picked up at the PC ----

TEST_F(Answers, AHeldCallPickedUpAtThePcRingsNoHandset) {
  struct Case {
    const char* what;
    bool offeredFirst;  // picked up once the handsets ring for it again
  };
  const Case cases[] = {{"ringing again", true}, {"before it rings again", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t call = RingIn("+4930111222");
    Answer(1, call);
    ASSERT_TRUE(handsets.Recall(1));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "LOCALHOLD" && handsets[1].callStatus == CallStatusPair(1, 1); },
                         1000));
    ASSERT_TRUE(handsets.OnHook(1));  // the held call rings 2 s later
    if (c.offeredFirst) ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 3000));
    else Run(500);
    skype.SetCallStatus(call, "INPROGRESS");  // resumed at the PC
    EXPECT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
    handsets.ClearHistory();
    Run(10000);
    EXPECT_EQ(Rings(), 0u) << "the handsets ring during the PC's conversation";
    skype.RemoteHangUp(call);
    EXPECT_TRUE(RunUntil([] { return PhoneIdle(); }, 1000));
    ExpectTheNextCallRings();
  }
}

// ---- a call placed at the PC while the handsets have one ----

TEST_F(Answers, ACallPlacedAtThePcIsNoCallOfTheHandsets) {
  // The client holds the handset's call as the user places one at the PC,
  // and tells the new call as it goes out: UNPLACED, ROUTING, RINGING. It
  // is the PC's: no waiting call on the handset, and the phone leaves it be
  // while it rings, is answered, or is given up at the PC.
  struct Case {
    const char* what;
    bool connected;  // the handset talks on its call; else the call rings on the handsets
    const char* end;  // how the PC's call ends
  };
  const Case cases[] = {{"during a call, given up", true, "CANCELLED"},
                        {"during a call, answered", true, "INPROGRESS"},
                        {"while a call rings", false, "CANCELLED"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t call = RingIn("+4930111222");
    if (c.connected) {
      Answer(1, call);
      skype.SetCallStatus(call, "LOCALHOLD");
    }
    handsets.ClearHistory();
    const int32_t placed = skype.OutgoingCall("carol.king");
    ASSERT_NE(placed, 0);
    Run(1000);
    EXPECT_EQ(CallStatus(placed), "RINGING") << "the phone ended the PC's call";
    EXPECT_EQ(Rudir().secondCallId, 0) << "the PC's call is taken for a waiting call";
    EXPECT_EQ(Shown(1, CallStatusPair(4, 0)), 0u) << "the handset announces the PC's call as waiting";
    if (!c.connected) {
      EXPECT_TRUE(AllRinging()) << "the handsets no longer ring for the caller";
    }
    skype.SetCallStatus(placed, c.end);
    Run(3000);
    if (c.connected) {
      EXPECT_EQ(Mode(1), HandsetMode::kConnected);
      ASSERT_TRUE(handsets.OnHook(1));
    }
    skype.RemoteHangUp(call);
    skype.RemoteHangUp(placed);
    EXPECT_TRUE(RunUntil([this] { return NoneRinging() && Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 3000))
        << "the handsets ring for the PC's call";
    Run(1000);
    ExpectTheNextCallRings();
  }
}

// ---- a busy callee ----

TEST_F(Answers, ABusyCalleeIsToldOnTheHandset) {
  // A client that ends a busy call with BUSY alone, and one that tells
  // FAILED after it.
  for (const bool failedAfter : {false, true}) {
    SCOPED_TRACE(failedAfter ? "BUSY, FAILED" : "BUSY");
    TakeLine(1);
    const int32_t dialled = DialOut(1, "5550100");
    ASSERT_NE(dialled, 0);
    handsets.ClearHistory();
    skype.SetCallStatus(dialled, "BUSY");
    if (failedAfter) skype.Notify("CALL " + std::to_string(dialled) + " STATUS FAILED");
    EXPECT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(2, 2); }, 1000))
        << "silence on the handset";
    Run(500);
    EXPECT_EQ(Shown(1, CallStatusPair(2, 2)), 1u);
    // A caller meanwhile is not turned away by the phone.
    const int32_t caller = skype.IncomingCall("alice.smith");
    Run(500);
    EXPECT_EQ(CallStatus(caller), "RINGING");
    skype.RemoteHangUp(caller);
    ASSERT_TRUE(handsets.OnHook(1));
    EXPECT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
    ExpectTheNextCallRings();
  }
}

// ---- what Skype refuses the handset does not get ----

TEST_F(Answers, AnAnswerSkypeRefusesRingsTheCallAgain) {
  // Then taken on a handset, or at the PC.
  for (const bool atThePc : {false, true}) {
    SCOPED_TRACE(atThePc ? "at the PC" : "on a handset");
    const int32_t call = RingIn("+4930111222");
    skype.SetAnswerFor(SetCall(call, "INPROGRESS"), {"ERROR 24 Cannot answer or resume this call"});
    handsets.ClearHistory();
    ASSERT_TRUE(handsets.PressTalk(1));
    Run(1000);
    EXPECT_NE(Rudir().callState, csConnected) << "connected to a call that still rings at Skype";
    EXPECT_EQ(CallStatus(call), "RINGING");
    // The call still rings: so do the handsets, and the next answer takes it.
    EXPECT_TRUE(RunUntil([this] { return AllRinging(); }, 5000));
    skype.ClearScripts();
    if (atThePc) {
      skype.SetCallStatus(call, "INPROGRESS");
      EXPECT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000)) << "the handsets ring on for a call taken at the PC";
      skype.RemoteHangUp(call);
      ASSERT_TRUE(RunUntil([] { return PhoneIdle(); }, 1000));
    } else {
      Answer(2, call);
      EXPECT_EQ(Rudir().callState, csConnected);
      ASSERT_TRUE(handsets.OnHook(2));
      ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED" && PhoneIdle(); }, 1000));
    }
  }
}

// While Skype refuses an answer, another handset asks twice for a line and
// is refused twice; the radio lets its second request overtake the
// answer to the first refusal. Both answers end nothing: the call still
// rings at Skype, and on every handset again.
TEST_F(Answers, TwoRefusedCallRequestsInsideARefusedAnswerEndNothing) {
  const int32_t call = RingIn("+4930111222");
  skype.SetAnswerFor(SetCall(call, "INPROGRESS"), {"ERROR 24 Cannot answer or resume this call"});
  ASSERT_TRUE(handsets.PressTalk(1));
  Run(200);
  station.SetRadio(sim::BaseStation::Radio::kLateReleaseAnswer, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(handsets.PressTalk(2));
    ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kIdle; }, 1000));
  }
  EXPECT_EQ(station.acted(sim::BaseStation::Radio::kLateReleaseAnswer), 1u);
  EXPECT_TRUE(RunUntil([this] { return AllRinging(); }, 8000));
  EXPECT_EQ(Rudir().callId, call);
  EXPECT_EQ(CallStatus(call), "RINGING");
  skype.ClearScripts();
  Answer(2, call);
  EXPECT_EQ(Rudir().callState, csConnected);
}

// A hold Skype leaves unanswered: the phone asks Skype for the call's
// status. Held, the user gets a dial tone; not held, the call talks on,
// and no handset rings for it after the hang-up.
TEST_F(Answers, AHoldSkypeLeavesUnansweredIsCheckedWithSkype) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held without a word" : "not held");
    const int32_t call = RingIn("+4930111222");
    Answer(1, call);
    skype.SetSilentFor(SetCall(call, "ONHOLD"));
    if (held)
      skype.OnCommand([&](const std::string& command) {
        if (command == SetCall(call, "ONHOLD")) skype.FindCall(call)->status = "LOCALHOLD";
      });
    handsets.ClearHistory();
    ASSERT_TRUE(handsets.Recall(1));
    Run(9000);
    EXPECT_EQ(CallStatus(call), held ? "LOCALHOLD" : "INPROGRESS");
    EXPECT_EQ(Shown(1, CallStatusPair(1, 1)), held ? 1u : 0u) << "the dial tone of a held call";
    EXPECT_EQ(Rudir().callState, held ? csDialing : csConnected);
    skype.ClearScripts();
    if (held) skype.RemoteHangUp(call);
    ASSERT_TRUE(handsets.OnHook(1));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED"; }, 1000));
    Run(4000);
    EXPECT_EQ(Rings(), 0u) << "the handsets rang for a call that talked on or ended";
    EXPECT_TRUE(PhoneIdle());
  }
}

TEST_F(Answers, AHoldSkypeRefusesKeepsTheCallTalking) {
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "a second call waits" : "one call");
    const int32_t call = RingIn("+4930111222");
    Answer(1, call);
    int32_t second = 0;
    if (waiting) {
      second = skype.IncomingCall("bob.jones");
      ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
    }
    skype.SetAnswerFor(SetCall(call, "ONHOLD"), {"ERROR 24 Cannot hold this call"});
    handsets.ClearHistory();
    ASSERT_TRUE(handsets.Recall(1));
    Run(1000);
    EXPECT_EQ(Shown(1, CallStatusPair(1, 1)), 0u) << "a dial tone while the call talks on";
    EXPECT_EQ(Rudir().callState, csConnected);
    EXPECT_EQ(Rudir().callId, call);
    EXPECT_EQ(CallStatus(call), "INPROGRESS");
    if (waiting) {
      EXPECT_EQ(CallStatus(second), "RINGING");
    }
    ASSERT_TRUE(handsets.Dial(1, "7"));
    Run(300);
    EXPECT_EQ(skype.FindCall(call)->dtmf, "7");
    skype.ClearScripts();
    if (waiting) skype.RemoteHangUp(second);
    ASSERT_TRUE(handsets.OnHook(1));
    ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED"; }, 1000));
    Run(4000);
    EXPECT_EQ(Rings(), 0u) << "the handsets rang for a call that was never held";
    EXPECT_TRUE(PhoneIdle());
  }
}

// Skype left the answer unanswered and did not carry it out (the call
// still rings there), then leaves the hold unanswered too: asked, it says
// the call rings. That is no hold: no dial tone, and once the caller gives
// up the phone is idle and nothing rings.
TEST_F(Answers, AHoldCheckedWithSkypeOfACallStillRingingThereIsNoHold) {
  const int32_t call = ConnectedWhileItRingsAtSkype();
  skype.SetSilentFor(SetCall(call, "ONHOLD"));
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(RunUntil([&] { return Received("GET CALL " + std::to_string(call) + " STATUS"); }, 6000));
  Run(500);
  EXPECT_EQ(Shown(1, CallStatusPair(1, 1)), 0u) << "a dial tone for a call that was never held";
  EXPECT_EQ(Rudir().secondState, scNone);
  ExpectItEndsAndRingsNoMore(call, true, "the handsets rang for a call that ended");
}

// The same call, and Skype refuses the hold with an error that is surely
// the hold's: refused it is, though Skype never told the call in progress.
TEST_F(Answers, AHoldRefusedOfACallStillRingingAtSkypeIsNoHold) {
  const int32_t call = ConnectedWhileItRingsAtSkype();
  Run(7000);  // the unanswered answer is long forgotten
  skype.SetAnswerFor(SetCall(call, "ONHOLD"), {"ERROR 24 Cannot hold this call"});
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.Recall(1));
  Run(6000);
  EXPECT_EQ(Shown(1, CallStatusPair(1, 1)), 0u) << "a dial tone for a call Skype would not hold";
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(Rudir().secondState, scNone);
  ExpectItEndsAndRingsNoMore(call, true, "the handsets rang for a call that ended");
}

// Skype refuses a hold with an error that comes after a key the user
// pressed meanwhile went out: the error may be the key's. The phone asks
// Skype for the call's status: in progress, the call talks on.
TEST_F(Answers, AHoldErrorThatMayBeAKeysIsCheckedWithSkype) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  skype.SetSilentFor(SetCall(call, "ONHOLD"));
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.Recall(1));
  After(100, [this] { ASSERT_TRUE(handsets.Dial(1, "5")); });
  After(300, [this] { skype.Notify("ERROR 24 Cannot hold this call"); });
  Run(9000);
  EXPECT_EQ(skype.FindCall(call)->dtmf, "5");
  EXPECT_EQ(Shown(1, CallStatusPair(1, 1)), 0u) << "a dial tone while the call talks on";
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(CallStatus(call), "INPROGRESS");
  ExpectItEndsAndRingsNoMore(call, false, "the handsets rang for a call that was never held");
}

// ---- handlers that run with the waits nested at their deepest ----

TEST_F(Answers, AStatusChangeAtTheDeepestNestingReachesSkype) {
  After(100, [] { HoldNested(kMaxWaitDepth, 2000); });
  After(500, [this] { ASSERT_TRUE(handsets.Feature(1, {0x9A, 'C', 3})); });
  Run(3000);
  EXPECT_TRUE(Received("SET USERSTATUS AWAY"));
  EXPECT_TRUE(RunUntil([this] { return handsets[1].hasIdle && handsets[1].idle.status == 3; }, 3000))
      << "the handsets do not show AWAY";
}

TEST_F(Answers, StartUpQueriesAtTheDeepestNestingRunWhole) {
  // Skype is back while the loop is held at the deepest nesting, and its
  // contact list comes a little after it is asked for.
  skype.SetSilentFor("SEARCH FRIENDS");
  skype.OnCommand([this](const std::string& command) {
    if (command == "SEARCH FRIENDS") After(300, [this] { skype.Notify("USERS alice.smith, bob.jones"); });
  });
  skype.LogOut();
  Run(500);
  ForgetSkype();
  skype.LogIn();
  After(200, [] { HoldNested(kMaxWaitDepth, 4000); });
  EXPECT_TRUE(RunUntil([this] { return Received("SET AUDIO_OUT Korvale KT6100"); }, 15000))
      << "the start-up queries stopped early";
  EXPECT_TRUE(Received("GET USER alice.smith DISPLAYNAME"));
  EXPECT_TRUE(Received("GET SKYPEVERSION"));
  skype.OnCommand(nullptr);
  Run(2000);
  ExpectTheNextCallRings();
}

}  // namespace
}  // namespace kt_scenario
