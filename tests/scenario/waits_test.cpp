// Every wait for Skype is a place where the world changes: users hang up,
// callers give up and the station keeps talking while a handler waits for
// a confirmation. Afterwards the phone must still be usable.
#include <algorithm>

#include "rudir/rudir.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

using sim::CallStatusPair;

class Waits : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }

  // Skype takes the command but never confirms it.
  void Withhold(const std::string& command) { skype.SetSilentFor(command); }
  static bool PhoneIdle() {
    const RudirState& s = Rudir();
    return s.callState == csIdle && s.secondState == scNone && s.callId == 0 && s.secondCallId == 0 &&
           s.engagedHandset == 0;
  }
  // With every call ended and every handset on hook, the phone is idle
  // within 5 s and the next call rings every handset.
  void ExpectReadyForTheNextCall() {
    ASSERT_TRUE(handsets.InMode(HandsetMode::kConnected).empty());
    EXPECT_TRUE(RunUntil(PhoneIdle, 5000)) << "callState " << int{Rudir().callState} << ", secondState "
                                           << int{Rudir().secondState} << ", engaged "
                                           << int{Rudir().engagedHandset};
    ExpectTheNextCallRings(PhoneIdle);
  }
};

// ---- the answer, the pick-up of a waiting call and the recall's hold ----

TEST_F(Waits, HangingUpWhileACommandWaitsEndsTheCall) {
  // The handset's hang-up comes while Skype has not yet confirmed what the
  // handset asked for: the answer of a ringing call, or the recall's hold.
  struct Case {
    const char* what;
    bool talking;         // the call is up before the handset acts
    const char* command;  // what Skype withholds its confirmation of
    const char* ends;     // the call's end at Skype
  };
  const Case cases[] = {
      {"answer", false, "INPROGRESS", "REFUSED"},
      {"recall", true, "ONHOLD", "FINISHED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t call = RingIn("+4930111222");
    if (c.talking) Answer(1, call);
    Withhold(SetCall(call, c.command));
    ASSERT_TRUE(c.talking ? handsets.Recall(1) : handsets.PressTalk(1));
    After(500, [this] { handsets.OnHook(1); });
    Run(6000);
    EXPECT_EQ(CallStatus(call), c.ends);
    EXPECT_EQ(Mode(1), HandsetMode::kIdle);
    ExpectReadyForTheNextCall();
  }
}

TEST_F(Waits, CallerGivingUpWhileTheAnswerWaitsReleasesTheHandsetAtOnce) {
  const int32_t call = RingIn("+4930111222");
  Withhold(SetCall(call, "INPROGRESS"));
  uint64_t released = 0;
  handsets.onChange = [&](uint8_t h) {
    if (h == 1 && handsets[1].releasedByStation && released == 0) released = now();
  };
  ASSERT_TRUE(handsets.PressTalk(1));
  const uint64_t gaveUp = now() + 500;
  After(500, [&] {
    ASSERT_EQ(Mode(1), HandsetMode::kConnected);
    skype.RemoteHangUp(call);
  });
  Run(5000);
  // The handset is not left on a call that is gone.
  EXPECT_EQ(Mode(1), HandsetMode::kIdle);
  ASSERT_NE(released, 0u);
  EXPECT_LE(released - gaveUp, 300u);
  handsets.onChange = nullptr;
  ExpectReadyForTheNextCall();
}

TEST_F(Waits, HangingUpWhileAWaitingCallIsPickedUpOffersItAgain) {
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  const int32_t second = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
  // Handset 1 ends the first call; before the waiting one rings, handset 2
  // goes off hook and so picks it up, but Skype does not confirm, and
  // handset 2 hangs up meanwhile.
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(first) == "FINISHED" && Mode(1) == HandsetMode::kIdle; }, 1000));
  Withhold(SetCall(second, "INPROGRESS"));
  ASSERT_TRUE(handsets.OffHook(2));
  After(300, [this] { ASSERT_TRUE(handsets.OnHook(2)); });
  // The waiting call, still ringing at Skype, rings the handsets again.
  EXPECT_TRUE(RunUntil([this] { return AllRinging(); }, 6000));
  EXPECT_EQ(Rudir().callId, second);
  skype.ClearScripts();
  Answer(2, second);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(second) == "FINISHED"; }, 1000));
  ExpectReadyForTheNextCall();
}

TEST_F(Waits, HangingUpWhileTheRecallHoldsEndsTheCallTalkedOnAndOffersTheWaitingOne) {
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  const int32_t second = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
  Withhold(SetCall(first, "ONHOLD"));
  handsets.ClearHistory();
  ForgetSkype();
  ASSERT_TRUE(handsets.Recall(1));
  const uint64_t hungUp = now() + 500;
  After(500, [this] { ASSERT_TRUE(handsets.OnHook(1)); });
  // The hang-up ends the call the user talked on, at once: its finish is
  // confirmed inside the hold's wait. The waiting call is not answered; it
  // is offered to the handsets 2 s after the hang-up, as after any other.
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 4000));
  EXPECT_GE(now() - hungUp, 1900u);
  EXPECT_LE(now() - hungUp, 2200u);
  EXPECT_EQ(CallStatus(first), "FINISHED");
  EXPECT_EQ(CallStatus(second), "RINGING");
  EXPECT_EQ(CommandsStarting("SET CALL"), (Lines{SetCall(first, "ONHOLD"), SetCall(first, "FINISHED")}));
  EXPECT_EQ(Rudir().callId, second);
  skype.ClearScripts();
  Answer(2, second);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(second) == "FINISHED"; }, 1000));
  ExpectReadyForTheNextCall();
}

// ---- confirmations belong to their own wait; other call texts go on ----

TEST_F(Waits, CallersHangingUpWhileTheHoldWaitsAreNotLost) {
  // One call up, a second one waiting; recall holds the first, and while
  // Skype is slow to confirm both callers hang up.
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  const int32_t second = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
  Withhold(SetCall(first, "ONHOLD"));
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.Recall(1));
  After(300, [&] {
    skype.RemoteHangUp(first);
    skype.RemoteHangUp(second);
  });
  Run(300);
  // The handset hears that its call ended, and nothing rings for a call
  // that Skype ended.
  EXPECT_TRUE(RunUntil([this] { return Mode(1) != HandsetMode::kConnected || handsets[1].callStatus == CallStatusPair(2, 2); },
                       5000));
  if (Mode(1) == HandsetMode::kConnected) {
    ASSERT_TRUE(handsets.OnHook(1));
  }
  Run(5000);
  EXPECT_EQ(handsets[1].rings + handsets[2].rings, 0u);
  EXPECT_EQ(CallStatus(first), "FINISHED");
  EXPECT_EQ(CallStatus(second), "MISSED");
  ExpectReadyForTheNextCall();
}

// ---- a call answered at the PC ----

TEST_F(Waits, CallAnsweredAtThePcEndsIdleWithoutTheStationsReleaseAnswer) {
  // Nothing promises an answer to the release of the ring address.
  dropFromStation = [](const sim::Primitive& p) { return p.code == sim::kReleaseRes && p.handset == 0; };
  const int32_t call = RingIn("alice.smith");
  skype.SetCallStatus(call, "INPROGRESS");
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  Run(3000);
  skype.SetCallStatus(call, "FINISHED");
  Run(500);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  ExpectReadyForTheNextCall();
}

// ---- requests that wait for Skype do not pile up ----

TEST_F(Waits, RequestsArrivingWhileSkypeIsSlowAreAnsweredNotAvailable) {
  Withhold("GET USERSTATUS");
  // A request every 10 ms for 5 s: one waits for Skype, every other one
  // that would have to wait behind it is answered at once.
  constexpr int kRequests = 500;
  for (int i = 0; i < kRequests; ++i)
    After(10 * static_cast<uint64_t>(i), [this] { handsets.Feature(1, {0x9A, 'B'}); });
  Run(10 * kRequests + 100);
  const auto& shown = handsets[1].features;
  const auto notAvailable = std::count(shown.begin(), shown.end(), std::vector<uint8_t>{0x9A, 0x01});
  EXPECT_GE(notAvailable, kRequests - 3);
  // The request that waited is answered once Skype's time is up.
  Run(9000);
  EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](const std::vector<uint8_t>& m) { return m[1] == 'B'; }),
            kRequests - notAvailable);
  ExpectReadyForTheNextCall();
}

// ---- the release of a refused call request ----

TEST_F(Waits, ALostReleaseOfARefusedRequestDoesNotSwallowALaterOne) {
  // Skype is away: handset 1's call request is refused, and the station's
  // answer to that release is lost.
  skype.LogOut();
  Run(500);
  dropFromStation = [](const sim::Primitive& p) { return p.code == sim::kReleaseRes && p.handset == 1; };
  ASSERT_TRUE(handsets.OffHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 500));
  EXPECT_EQ(handsets[1].releaseCause, 50);
  dropFromStation = nullptr;
  // The base goes and comes back; Skype logs in again.
  handsets.Unplug();
  Run(1000);
  handsets.Plug();
  skype.LogIn();
  Run(12000);
  // Handset 1 takes a call that the caller then ends.
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  // The release of that call is the phone's; handset 2 gets a line.
  TakeLine(2);
  ASSERT_TRUE(handsets.OnHook(2));
  ExpectReadyForTheNextCall();
}

}  // namespace
}  // namespace kt_scenario
