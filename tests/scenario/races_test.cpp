// Roads of races between the handsets, the station, Skype and the phone,
// each once found by the seeded simulation (tests/simulation) and cut down
// to what it needs.
#include <algorithm>
#include <ostream>

#include "handset/handset.h"
#include "rudir/rudir.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

using sim::CallStatusPair;

class Races : public ScenarioTest {
 protected:
  void SetUp() override {
    voicemail = skype.AddVoicemail("alice.smith", "Alice Smithson", 60, "UNPLAYED");
    StartPhone();
  }

  static bool PhoneIdle() {
    const RudirState& s = Rudir();
    return s.callState == csIdle && s.secondState == scNone && s.callId == 0 && s.secondCallId == 0 &&
           s.engagedHandset == 0 && s.voicemailState == vmNone && s.skypeLink == slAttached;
  }
  // A handset asks to hear the voicemail, and hears it.
  void Play(uint8_t h) {
    const auto id = static_cast<uint32_t>(voicemail);
    ASSERT_TRUE(handsets.OffHookFor(h, {0x9A, 'I', 0, 0, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 1}));
    ASSERT_TRUE(RunUntil([&] { return skype.FindVoicemail(voicemail)->status == "PLAYING"; }, 1000));
  }
  void ExpectTheNextCallRings() { ScenarioTest::ExpectTheNextCallRings(PhoneIdle); }

  // One call answered and hung up while a second one waited; before the
  // waiting one rings, a third comes and is taken at the PC.
  struct PcCallOverAWaitingOne {
    int32_t waiting = 0;
    int32_t third = 0;
  };
  PcCallOverAWaitingOne TakeAPcCallOverAWaitingOne() {
    PcCallOverAWaitingOne calls;
    const int32_t first = RingIn("+4930111222");
    Answer(1, first);
    calls.waiting = skype.IncomingCall("bob.jones");
    EXPECT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
    EXPECT_TRUE(handsets.OnHook(1));
    EXPECT_TRUE(RunUntil([&] { return CallStatus(first) == "FINISHED"; }, 1000));
    calls.third = skype.IncomingCall("alice.smith");
    EXPECT_TRUE(RunUntil([&] { return Rudir().callId == calls.third; }, 1000));
    skype.SetCallStatus(calls.third, "INPROGRESS");
    return calls;
  }

  int32_t voicemail = 0;
};

// ---- the handset that answered ----

TEST_F(Races, TheAnsweringHandsetsRejectEndsTheCallWhileItsAnswerIsOnItsWay) {
  const int32_t call = RingIn("+4930111222");
  // Skype answers the call but does not say so (yet).
  skype.SetSilentFor(SetCall(call, "INPROGRESS"));
  skype.OnCommand([&](const std::string& command) {
    if (command == SetCall(call, "INPROGRESS")) skype.FindCall(call)->status = "INPROGRESS";
  });
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.PressTalk(1));
  After(300, [this] { ASSERT_TRUE(handsets.Reject(1)); });
  Run(8000);
  // The call it took is ended, not offered again to the handsets.
  EXPECT_EQ(CallStatus(call), "FINISHED");
  EXPECT_EQ(handsets[1].rings + handsets[2].rings, 0u);
  EXPECT_TRUE(PhoneIdle());
  skype.ClearScripts();
  ExpectTheNextCallRings();
}

TEST_F(Races, AHandsetAnsweringAsItStartsToRingTakesTheCall) {
  const int32_t call = skype.IncomingCall("+4930111222");
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 1000));
  // Pressed before the phone heard that the handsets ring.
  ASSERT_TRUE(handsets.PressTalk(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "INPROGRESS"; }, 1000));
  EXPECT_EQ(Mode(2), HandsetMode::kConnected);
  EXPECT_EQ(Rudir().callState, csConnected);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED" && PhoneIdle(); }, 1000));
}

TEST_F(Races, ThePhonesOwnAnswerToldLateIsNoAnswerAtThePc) {
  const int32_t first = RingIn("+4930111222");
  Answer(1, first);
  const int32_t waiting = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(4, 0); }, 1000));
  // Skype is slow: it answers nothing for now.
  skype.SetSilentFor("SET CALL ");
  handsets.ClearHistory();
  // Handset 1 hangs up; as the phone ends the call, so does the caller.
  // Handset 2 picks up the waiting call and hangs up before Skype answers.
  ASSERT_TRUE(handsets.OnHook(1));
  After(200, [&] { skype.RemoteHangUp(first); });
  After(500, [this] { ASSERT_TRUE(handsets.OffHook(2)); });
  After(800, [this] { ASSERT_TRUE(handsets.OnHook(2)); });
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 6000));
  ASSERT_EQ(Rudir().callId, waiting);
  // Skype's answers come at last, in order: the finish of a call already
  // ended is an error; the waiting call is in progress.
  skype.Notify("ERROR 24 Cannot change status of a finished call");
  skype.SetCallStatus(waiting, "INPROGRESS");
  Run(500);
  // The handsets ring on, and one takes the call.
  EXPECT_TRUE(AllRinging());
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  skype.ClearScripts();
  ASSERT_TRUE(handsets.PressTalk(1));
  ASSERT_TRUE(RunUntil([this] { return Rudir().callState == csConnected && Mode(1) == HandsetMode::kConnected; }, 6000));
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(waiting) == "FINISHED" && PhoneIdle(); }, 1000));
}

TEST_F(Races, ALateAnswerToTheRingsReleaseLeavesTheNextCallRinging) {
  // The station is slow to answer the release of the ring address.
  dropFromStation = [](const sim::Primitive& p) { return p.code == sim::kReleaseRes && p.handset == 0; };
  const int32_t gone = RingIn("+4930111222");
  skype.RemoteHangUp(gone);
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  dropFromStation = nullptr;
  const int32_t next = RingIn("alice.smith");
  station.ReleaseResponse(0);  // at last
  Run(500);
  EXPECT_TRUE(AllRinging());
  EXPECT_EQ(Rudir().callId, next);
  EXPECT_EQ(Rudir().callState, csAlerting);
  Answer(2, next);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(next) == "FINISHED" && PhoneIdle(); }, 1000));
}

TEST_F(Races, RecallRightAfterDiallingEndsTheCallJustDialled) {
  const int32_t held = RingIn("+4930111222");
  Answer(1, held);
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(RunUntil([this] { return handsets[1].callStatus == CallStatusPair(1, 1); }, 2000));
  // Back to the held call, pressed as the number goes out.
  ASSERT_TRUE(handsets.Recall(1));
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(held) == "INPROGRESS"; }, 2000));
  Run(1000);
  const int32_t dialled = skype.lastPlacedCall();
  ASSERT_NE(dialled, 0);
  EXPECT_EQ(CallStatus(dialled), "CANCELLED");
  EXPECT_EQ(Rudir().callId, held);
  EXPECT_EQ(Rudir().secondCallId, 0);
  EXPECT_EQ(Rudir().secondState, scNone);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(held) == "FINISHED" && PhoneIdle(); }, 1000));
}

// ---- a voicemail's playback belongs to its handset ----

TEST_F(Races, APlaybackEndsWithItsHandsetHowEverItGoes) {
  // Turned down with a cause: the playback stops at Skype.
  Play(1);
  ForgetSkype();
  ASSERT_TRUE(handsets.Reject(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(Commands(), (Lines{"ALTER VOICEMAIL " + std::to_string(voicemail) + " STOPPLAYBACK"}));
  EXPECT_EQ(skype.FindVoicemail(voicemail)->status, "PLAYED");
  EXPECT_TRUE(PhoneIdle());

  // Gone with the base: once it is back, a line taken and hung up stops
  // no voicemail that ended long ago.
  Play(1);
  handsets.Unplug();
  Run(1000);
  handsets.Plug();
  Run(11000);
  ForgetSkype();
  TakeLine(2);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(CommandsStarting("ALTER VOICEMAIL"), Lines{});
  EXPECT_TRUE(PhoneIdle());
}

TEST_F(Races, AnotherHandsetsRefusedRequestLeavesAPlaybackAlone) {
  Play(1);
  // Handset 2 cannot have a line meanwhile.
  ASSERT_TRUE(handsets.OffHook(2));
  ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kIdle; }, 500));
  EXPECT_EQ(handsets[2].releaseCause, 50);
  // A call comes in: the playback gives way, and every handset rings.
  const int32_t call = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 1000));
  EXPECT_EQ(std::count(handsets[1].events.begin(), handsets[1].events.end(), "released by the base, cause 0"), 1);
  EXPECT_EQ(CallStatus(call), "RINGING");
  Answer(2, call);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED" && PhoneIdle(); }, 1000));
}

TEST_F(Races, AHeldCallIsOfferedOnlyOnceTheVoicemailIsHeard) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  ASSERT_TRUE(handsets.Recall(1));  // held, with a new dial tone
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "LOCALHOLD" && Rudir().callState == csDialing; }, 1000));
  ASSERT_TRUE(handsets.OnHook(1));  // the held call rings 2 s later...
  Run(200);
  Play(2);  // ...but handset 2 went to its voicemails first
  handsets.ClearHistory();
  Run(5000);
  EXPECT_EQ(handsets[1].rings, 0u);
  ASSERT_TRUE(handsets.OnHook(2));
  // Now it rings, still held at Skype, and handset 1 takes it back.
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 3000));
  EXPECT_EQ(CallStatus(call), "LOCALHOLD");
  Answer(1, call);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED" && PhoneIdle(); }, 1000));
}

// ---- hang-ups that cross the phone's own release ----

TEST_F(Races, ARefusedHandsetHangingUpEndsNoOtherCall) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  // Handset 2 goes off hook and on hook again before its refusal arrives.
  ASSERT_TRUE(handsets.OffHook(2));
  ASSERT_TRUE(handsets.OnHook(2));
  Run(2000);
  EXPECT_EQ(Mode(2), HandsetMode::kIdle);
  EXPECT_EQ(CallStatus(call), "INPROGRESS");
  EXPECT_EQ(Mode(1), HandsetMode::kConnected);
  EXPECT_EQ(Rudir().callId, call);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED" && PhoneIdle(); }, 1000));
}

// ---- calls that end while the phone looks away ----

TEST_F(Races, ACallHungUpBeforeItsNumberWasKnownRingsNoHandset) {
  TakeLine(1);
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csNumberSent; }, 500));
  const int32_t dialled = skype.lastPlacedCall();
  ASSERT_TRUE(handsets.OnHook(1));
  handsets.ClearHistory();
  Run(2000);
  EXPECT_EQ(CallStatus(dialled), "CANCELLED");
  EXPECT_EQ(handsets[1].rings + handsets[2].rings, 0u) << "Skype told the dialled call ringing: no incoming call";
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

TEST_F(Races, ACallDialledAndTurnedDownBeforeItsNumberWasKnownIsNoPcCall) {
  TakeLine(1);
  ASSERT_TRUE(handsets.Dial(1, "5550100"));
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csNumberSent; }, 500));
  const int32_t dialled = skype.lastPlacedCall();
  ASSERT_TRUE(handsets.Reject(1));  // released with a cause
  Run(2000);
  EXPECT_EQ(CallStatus(dialled), "CANCELLED");
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

TEST_F(Races, APcCallThatEndsBusyEndsThePcCall) {
  skype.Notify("CALL 777 STATUS ROUTING");
  ASSERT_TRUE(RunUntil([] { return Rudir().skypeLink == slPcCall; }, 500));
  skype.Notify("CALL 777 STATUS BUSY");
  Run(500);
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  ExpectTheNextCallRings();
}

TEST_F(Races, AWaitingCallThatEndsDuringAPcCallRingsNoMore) {
  // Meanwhile the waiting caller gives up.
  const PcCallOverAWaitingOne calls = TakeAPcCallOverAWaitingOne();
  const int32_t waiting = calls.waiting;
  const int32_t third = calls.third;
  ASSERT_TRUE(RunUntil([] { return Rudir().skypeLink == slPcCall; }, 1000));
  skype.RemoteHangUp(waiting);
  Run(5000);
  skype.RemoteHangUp(third);
  handsets.ClearHistory();
  Run(5000);
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(handsets[1].rings + handsets[2].rings, 0u) << "no ringing for the caller who gave up";
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

TEST_F(Races, AWaitingCallRungDuringAPcCallStopsRingingWhenItsCallerGivesUp) {
  const PcCallOverAWaitingOne calls = TakeAPcCallOverAWaitingOne();
  const int32_t waiting = calls.waiting;
  const int32_t third = calls.third;
  // The call that waited rings the handsets meanwhile; its caller gives up.
  ASSERT_TRUE(RunUntil([&] { return AllRinging() && Rudir().callId == waiting; }, 4000));
  skype.RemoteHangUp(waiting);
  EXPECT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  Run(6000);
  EXPECT_TRUE(NoneRinging());
  skype.RemoteHangUp(third);
  Run(500);
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

// During a call at the PC, the call that waited is answered at the PC too,
// before it rings the handsets again or while it does: the handsets do
// not ring for it.
class PcTakesTheWaitingCall : public Races, public ::testing::WithParamInterface<bool> {};

TEST_P(PcTakesTheWaitingCall, DuringAPcCallAndItRingsNoMore) {
  const bool ringing = GetParam();
  const PcCallOverAWaitingOne calls = TakeAPcCallOverAWaitingOne();
  ASSERT_TRUE(RunUntil([] { return Rudir().skypeLink == slPcCall; }, 1000));
  if (ringing) {
    ASSERT_TRUE(RunUntil([&] { return AllRinging() && Rudir().callId == calls.waiting; }, 4000));
  }
  skype.SetCallStatus(calls.third, "LOCALHOLD");
  skype.SetCallStatus(calls.waiting, "INPROGRESS");
  EXPECT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  handsets.ClearHistory();
  Run(6000);
  EXPECT_EQ(handsets[1].rings + handsets[2].rings, 0u) << "ringing for a call taken at the PC";
  skype.RemoteHangUp(calls.waiting);
  skype.RemoteHangUp(calls.third);
  ASSERT_TRUE(RunUntil([] { return PhoneIdle(); }, 1000));
  ExpectTheNextCallRings();
}

INSTANTIATE_TEST_SUITE_P(BeforeOrWhileItRings, PcTakesTheWaitingCall, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "WhileItRings" : "BeforeItRings");
                         });

TEST_F(Races, ACallTakenAtThePcAsItStartsToRingIsNotIdentified) {
  // Taken at the PC at once: the handsets start to ring and alert before
  // the phone hears of it. (Nothing promises an answer to the release of
  // the ring address.)
  dropFromStation = [](const sim::Primitive& p) { return p.code == sim::kReleaseRes && p.handset == 0; };
  const int32_t call = skype.IncomingCall("+4930111222");
  skype.SetCallStatus(call, "INPROGRESS");
  ForgetSkype();
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 1000));
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  Run(1000);
  EXPECT_EQ(CommandsStarting("GET CALL"), Lines{});
  EXPECT_EQ(Rudir().callState, csIdle);
  skype.RemoteHangUp(call);
  Run(500);
  EXPECT_TRUE(PhoneIdle());
}

// A handset hears a voicemail when a call comes, and the user takes the
// call at the PC before the station answered the release of the voicemail's
// line (or never, the radio losing it): the handset going away has no part
// in the call. Then a second call comes while the PC talks, and both end.
class PcTakesACallOverAVoicemail : public Races, public ::testing::WithParamInterface<bool> {};

TEST_P(PcTakesACallOverAVoicemail, AndTheHandsetsStayFree) {
  const bool lost = GetParam();
  Play(2);
  if (lost) dropFromStation = [](const sim::Primitive& p) { return p.code == sim::kReleaseRes && p.handset == 2; };
  const int32_t call = skype.IncomingCall("+4930111222");
  skype.SetCallStatus(call, "INPROGRESS");
  ASSERT_TRUE(RunUntil([] { return Rudir().engagedHandset == 0; }, 5000));
  dropFromStation = nullptr;
  Run(500);
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(Rudir().callState, csIdle);
  const int32_t second = skype.IncomingCall("bob.jones");
  Run(1000);
  skype.RemoteHangUp(call);
  Run(500);
  skype.SetCallStatus(second, "MISSED");
  ASSERT_TRUE(RunUntil([] { return PhoneIdle(); }, 5000)) << "call state " << int{Rudir().callState};
  ExpectTheNextCallRings();
}

INSTANTIATE_TEST_SUITE_P(ReleaseAnsweredOrLost, PcTakesACallOverAVoicemail, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "Lost" : "Answered");
                         });

// ---- texts that carry nothing for the calls ----

TEST_F(Races, KeysInACallLoseNoCallTexts) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  // Twenty tones, each echoed by Skype, and then the caller hangs up.
  ASSERT_TRUE(handsets.Dial(1, "01234567890123456789"));
  ASSERT_TRUE(RunUntil([&] { return skype.FindCall(call)->dtmf.size() == 20; }, 1000));
  skype.RemoteHangUp(call);
  // The handset hears at once that the call ended.
  EXPECT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
}

TEST_F(Races, TonesRefusedOneByOneLoseNoCallTexts) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  // Skype has put the call on hold meanwhile: each of twenty tones is
  // refused with an error; then the caller hangs up.
  skype.FindCall(call)->status = "LOCALHOLD";
  ASSERT_TRUE(handsets.Dial(1, "01234567890123456789"));
  Run(100);
  skype.RemoteHangUp(call);
  EXPECT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && PhoneIdle(); }, 1000));
}

TEST_F(Races, AnotherCommandsErrorDoesNotEndADialling) {
  TakeLine(1);
  handsets.ClearHistory();
  // Handset 2 deletes a voicemail Skype does not have (an error) as
  // handset 1 dials.
  ASSERT_TRUE(handsets.Feature(2, {0x9A, 'I', 0, 0, 0x00, 0x0F, 0x42, 0x3F, 7}));
  ASSERT_TRUE(handsets.Dial(1, "alice.smith"));
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csRouting; }, 1000));
  const int32_t dialled = skype.lastPlacedCall();
  skype.RemoteAnswer(dialled);
  ASSERT_TRUE(RunUntil([] { return Rudir().callState == csConnected; }, 1000));
  EXPECT_EQ(std::count(handsets[1].callStatuses.begin(), handsets[1].callStatuses.end(), CallStatusPair(2, 2)), 0);
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(dialled) == "FINISHED" && PhoneIdle(); }, 1000));
}

// ---- the base unplugged and plugged in again at once ----

TEST_F(Races, TheBaseBackAtOnceRingsForNoCall) {
  // Right after a tick, so that the call's text waits for the next one.
  const uint16_t countdown = Handset().idleCheckCountdown;
  ASSERT_TRUE(RunUntil([&] { return Handset().idleCheckCountdown != countdown; }, 200));
  const int32_t call = skype.IncomingCall("+4930111222");
  // The ring reaches the station that is back before the phone handles
  // the loss of the old one.
  handsets.Unplug();
  handsets.Plug();
  Run(3000);
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(CallStatus(call), "REFUSED");
  Run(10000);
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

// ---- what the radio does to the station's answers ----

using Radio = sim::BaseStation::Radio;

// The caller gives up on a call handset 1 answered, and the station's
// answer to the phone's release of the handset is lost on the radio: the
// phone lets the handset go all the same, so that it gets a line again.
TEST_F(Races, AReleaseAnswerLostLeavesNoHandsetEngaged) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  station.SetRadio(Radio::kLoseReleaseAnswer, 1);
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  Run(3000);
  EXPECT_EQ(station.acted(Radio::kLoseReleaseAnswer), 1u);
  EXPECT_TRUE(PhoneIdle());
  TakeLine(1);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(1000);
  ExpectTheNextCallRings();
}

// The station's answer to a refused call request comes twice: the second
// is no answer to anything, and the call ringing meanwhile rings on.
TEST_F(Races, AReleaseAnswerSentTwiceEndsNoRingingCall) {
  const int32_t call = RingIn("+4930111222");
  ASSERT_TRUE(handsets.Reject(1));
  Run(500);
  station.SetRadio(Radio::kRepeatReleaseAnswer, 1);
  // Refused, as a call rings.
  ASSERT_TRUE(handsets.OffHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(station.acted(Radio::kRepeatReleaseAnswer), 1u);
  // It rings again on every handset, as after any refusal.
  EXPECT_TRUE(RunUntil([this] { return AllRinging(); }, 5000));
  EXPECT_EQ(Rudir().callId, call);
  Answer(2, call);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "FINISHED"; }, 1000));
  Run(1000);
  ExpectTheNextCallRings();
}

// The caller gives up and handset 1 goes off hook again at once: its call
// request overtakes the station's answer to the phone's release. The phone
// cannot tell it from a request the release crossed (which the station
// ended): it refuses it, and the late answer leaves nothing engaged, so
// that the next off hook gets a line and the number dialled on it goes
// out.
TEST_F(Races, AReleaseAnswerOvertakenByTheNextCallRequestLeavesNothingEngaged) {
  const int32_t call = RingIn("+4930111222");
  Answer(1, call);
  station.SetRadio(Radio::kLateReleaseAnswer, 1);
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  ASSERT_TRUE(station.holding());
  ASSERT_TRUE(handsets.OffHook(1));
  EXPECT_FALSE(station.holding());
  Run(1000);
  EXPECT_EQ(Mode(1), HandsetMode::kIdle);
  EXPECT_EQ(Rudir().engagedHandset, 0);
  TakeLine(1);
  Run(500);
  EXPECT_NE(DialOut(1, "5550100"), 0);
  EXPECT_EQ(Rudir().callState, csRouting);
  ASSERT_TRUE(handsets.OnHook(1));
  Run(2000);
  ExpectTheNextCallRings();
}

// The caller gives up on a ringing call and handset 2 goes off hook: its
// call request overtakes the station's answer to the ring's release,
// which ends nothing of the new line.
TEST_F(Races, TheRingsReleaseAnswerOvertakenByACallRequestEndsNoLine) {
  const int32_t call = RingIn("+4930111222");
  station.SetRadio(Radio::kLateReleaseAnswer, 1);
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  ASSERT_TRUE(station.holding());
  TakeLine(2);
  EXPECT_FALSE(station.holding());
  Run(500);
  EXPECT_NE(DialOut(2, "5550100"), 0);
  EXPECT_EQ(Rudir().callState, csRouting);
  ASSERT_TRUE(handsets.OnHook(2));
  Run(2000);
  ExpectTheNextCallRings();
}

// A call rings in while handset 2 hears a voicemail, and the station's
// answer to the phone's release of that handset is lost on the radio; the
// user refuses the call at the PC. The handset was no part of that call:
// the phone goes idle, and the next call rings.
TEST_F(Races, ACallRefusedAtThePcWhileTheHandsetInVoicemailIsLetGoLeavesThePhoneIdle) {
  Play(2);
  station.SetRadio(Radio::kLoseReleaseAnswer, 3);
  const int32_t call = skype.IncomingCall("bob.jones");
  ASSERT_TRUE(RunUntil([this] { return Rudir().callState == csOffered && Mode(2) == HandsetMode::kIdle; }, 1000));
  skype.SetCallStatus(call, "REFUSED");
  Run(3000);
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

// Handset 1 ends its open line with the end-call request and the radio
// loses the station's answer to the phone's release; a call rings in, and
// handset 1 sends the end-call request again. That ends the ringing call:
// every handset stops ringing.
TEST_F(Races, AnEndCallRequestForARingingCallStopsTheRinging) {
  TakeLine(1);
  station.SetRadio(Radio::kLoseReleaseAnswer, 1);
  ASSERT_TRUE(handsets.Feature(1, {0x9A, 'p'}));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  const int32_t call = skype.IncomingCall("+4930111222");
  ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kRinging; }, 1000));
  ASSERT_EQ(Rudir().engagedHandset, 1) << "the release answer is still owed";
  ASSERT_TRUE(handsets.Feature(1, {0x9A, 'p'}));
  EXPECT_TRUE(RunUntil([&] { return CallStatus(call) == "REFUSED"; }, 1000));
  EXPECT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000)) << "the handsets ring for a call that ended";
  Run(3000);
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

// Handset 1 is refused a line while handset 2 has one, and the radio
// loses the station's answer to that refusal; handset 1 then gets a line
// of its own and hangs up. The hang-up ends that line: the phone is idle.
TEST_F(Races, AHangUpEndsTheLineTakenAfterARefusalWhoseAnswerWasLost) {
  TakeLine(2);
  station.SetRadio(Radio::kLoseReleaseAnswer, 1);
  ASSERT_TRUE(handsets.OffHook(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000)) << "refused";
  ASSERT_EQ(station.acted(Radio::kLoseReleaseAnswer), 1u);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kIdle && Rudir().engagedHandset == 0; }, 1000));
  TakeLine(1);
  ASSERT_TRUE(handsets.OnHook(1));
  EXPECT_TRUE(RunUntil([] { return PhoneIdle(); }, 1000));
  Run(3000);
  ExpectTheNextCallRings();
}

// Handset 1's call ends and the radio loses the station's answer to the
// phone's release of it; the next call rings on every handset, handset 1
// among them (so it is on no line any more). Turned down there, it rings on
// the others; answered at the PC, it rings on none.
struct LostAnswerThenRing {
  const char* name;
  bool dialled;      // handset 1's call was one it dialled, ended at the PC
  bool answeredAtPc;  // else handset 1 turns the next call down
};
void PrintTo(const LostAnswerThenRing& c, std::ostream* os) { *os << c.name; }

class ARingAfterALostReleaseAnswer : public Races, public ::testing::WithParamInterface<LostAnswerThenRing> {};

TEST_P(ARingAfterALostReleaseAnswer, RingsOnlyWhileTheCallRingsAtSkype) {
  const LostAnswerThenRing& c = GetParam();
  if (c.dialled) {
    TakeLine(1);
    const int32_t call = DialOut(1, "5550100");
    ASSERT_NE(call, 0);
    station.SetRadio(Radio::kLoseReleaseAnswer, 1);
    skype.SetCallStatus(call, "CANCELLED");
  } else {
    const int32_t call = RingIn("+4930111222");
    Answer(1, call);
    station.SetRadio(Radio::kLoseReleaseAnswer, 1);
    skype.RemoteHangUp(call);
  }
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle && station.acted(Radio::kLoseReleaseAnswer) == 1; },
                       1000));
  const int32_t next = skype.IncomingCall("bob.jones", "Bob Jones");
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 1000));
  if (c.answeredAtPc) {
    skype.RemoteAnswer(next);
    EXPECT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000)) << "the handsets ring for a call taken at the PC";
    skype.RemoteHangUp(next);
  } else {
    ASSERT_TRUE(handsets.Reject(1));
    Run(1000);
    EXPECT_EQ(CallStatus(next), "RINGING");
    EXPECT_EQ(Mode(2), HandsetMode::kRinging);
    EXPECT_EQ(Rudir().callId, next);
    if (Mode(2) == HandsetMode::kRinging) {
      Answer(2, next);
      ASSERT_TRUE(handsets.OnHook(2));
    }
  }
  Run(3000);
  EXPECT_TRUE(NoneRinging());
  EXPECT_TRUE(PhoneIdle());
  ExpectTheNextCallRings();
}

INSTANTIATE_TEST_SUITE_P(
    Races, ARingAfterALostReleaseAnswer,
    ::testing::Values(LostAnswerThenRing{"AnsweredCallThenTurnedDown", false, false},
                      LostAnswerThenRing{"AnsweredCallThenTakenAtThePc", false, true},
                      LostAnswerThenRing{"DialledCallThenTurnedDown", true, false},
                      LostAnswerThenRing{"DialledCallThenTakenAtThePc", true, true}),
    [](const ::testing::TestParamInfo<LostAnswerThenRing>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace kt_scenario
