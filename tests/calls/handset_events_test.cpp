// The handlers of the base station's callbacks, the tick and the timers.
#include <gtest/gtest.h>

#include "handset/handset.h"
#include "skype/transport.h"
#include "skype/voicemails.h"
#include "tests/calls/calls_fixture.h"

using kt_test::CallsTest;
using kt_test::EniCalls;
using kt_test::Lines;

namespace {

// Exercises the handlers that the base-station library calls back into (setup, connect, release
// and info requests and responses), the 100 ms tick and the timer expiries. Each test checks what
// they send back through EniCalls(), the Skype commands and the Rudir and Handset state. Tests
// reach a scenario by setting state fields directly, and several reset between cases with
// OnReady(), which returns the call state to idle, clears the engaged handset and restarts timer
// 13. Payload prefixes a length byte, so every request payload here starts with its byte count.
// Voicemail playback, ring repeat, waiting-call offers and idle-screen refresh are traced across
// several callbacks in order.
class EventsTest : public CallsTest {
 protected:
  void SetupReq(uint8_t handset, const std::vector<uint8_t>& payload) { OnSetupReq(handset, payload.data()); }
};

// The four calls that accept a call request from handset 2, in this order: confirm the setup, send
// two info indications, then connect.
const Lines kAccepted = {"SETUP_cfm 2", "INFO_ind 2 h 01 01", "INFO_ind 2 g -", "CONNECT_ind 2"};

TEST_F(EventsTest, CallRequestIsAcceptedWhenIdle) {
  SetupReq(2, Payload({0x80}));
  EXPECT_EQ(EniCalls(), kAccepted);
  EXPECT_EQ(Rudir().engagedHandset, 2);
  EXPECT_EQ(Rudir().callState, csDialing);
  EXPECT_TRUE(Rudir().rudirFlags & rfCallRequestAccepted);
}

// A refusal case: arrange sets its one condition, payload is the raw length-prefixed request, and
// forgetsVoicemail tells whether the refusal also drops a pending voicemail request and selection.
struct Refusal {
  const char* name;
  std::function<void()> arrange;
  std::vector<uint8_t> payload;
  bool forgetsVoicemail;
};

// Refusals split in two. Those for a busy or unavailable bridge keep a pending voicemail request.
// A malformed request (0x81, or no bytes) or one arriving during a ring clears voicemailState and
// the handset's selection.
TEST_F(EventsTest, CallRequestsAreRefusedWithCause50) {
  const std::vector<Refusal> refusals = {
      {"skype not attached", [] { SkypeLink().attachStatus = asPending; }, {1, 0x80}, false},
      {"call at the PC", [] { Rudir().skypeLink = slPcCall; }, {1, 0x80}, false},
      {"settling", [] { Rudir().rudirFlags |= rfSettling; }, {1, 0x80}, false},
      {"not a call request", [] {}, {1, 0x81}, true},
      {"empty payload", [] {}, {0}, true},
      {"another handset engaged", [] { Rudir().engagedHandset = 1; }, {1, 0x80}, false},
      {"call offered", [] { Rudir().callState = csOffered; }, {1, 0x80}, true},
  };
  // Each case restores an idle, attached state with a voicemail request pending before arranging
  // its condition, because earlier cases leave their changes behind.
  for (const Refusal& r : refusals) {
    OnReady();
    SkypeLink().attachStatus = asAttached;
    Rudir().skypeLink = slAttached;
    Rudir().rudirFlags = rfBaseLibraryUp;
    Rudir().voicemailState = vmRequested;
    Handset().voicemailSelected = true;
    r.arrange();
    Clear();
    SetupReq(2, r.payload);
    EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 2 50"})) << r.name;
    EXPECT_NE(Rudir().engagedHandset, 2) << r.name;
    EXPECT_EQ(Rudir().voicemailState, r.forgetsVoicemail ? vmNone : vmRequested) << r.name;
    EXPECT_EQ(Handset().voicemailSelected, !r.forgetsVoicemail) << r.name;
  }
  Clear();
  // A null payload is refused the same way.
  OnSetupReq(2, nullptr);
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 2 50"}));
}

// Handset 2 is refused while handset 1 holds two calls. Its release confirmation must not be taken
// for the engaged handset's, so the engaged handset, the second call and Skype stay untouched.
TEST_F(EventsTest, RefusedHandsetsReleaseLeavesTheCallAlone) {
  Rudir().callState = csConnected;
  Rudir().callId = 10;
  Rudir().secondCallId = 11;
  Rudir().secondState = scInProgress;
  Rudir().engagedHandset = 1;
  SetupReq(2, Payload({0x80}));
  Clear();
  OnReleaseRes(2);  // the refused handset confirms its release
  EXPECT_EQ(Rudir().engagedHandset, 1);
  EXPECT_EQ(Rudir().secondCallId, 11);
  EXPECT_TRUE(skype.commands.empty());
  // While ringing with nobody engaged, a refused handset leaves the ring on.
  OnReady();
  Notify("12 STATUS RINGING");
  SetupReq(2, Payload({0x80}));
  OnReleaseRes(2);
  EXPECT_EQ(Rudir().callState, csOffered);
  // A confirmation from handset 0 ends the ring only after a release of it was indicated: the
  // first, unasked one keeps csOffered, and only after ReleaseIndication(0, 0) does the next one
  // return to csIdle.
  OnReleaseRes(0);  // an answer to no release of this ring
  EXPECT_EQ(Rudir().callState, csOffered);
  ReleaseIndication(0, 0);
  OnReleaseRes(0);  // the ring stopped for real
  EXPECT_EQ(Rudir().callState, csIdle);
}

// A request carrying 0x9A, 'I' and voicemail id 7 is a playback request. It only marks
// vmRequested. Playback starts at OnConnectRes, which sends the voicemail's details, sets the
// audio devices and starts playback. The handset's release then stops playback and is confirmed.
TEST_F(EventsTest, PlaybackRequestPlaysAFoundVoicemail) {
  VoicemailAdd(7, true);
  VoicemailSetDuration(7, 75);
  VoicemailSetTimestamp(7, 1772534700);  // 03-03 10:45 UTC
  VoicemailSetPartnerHandle(7, "carol");
  SetupReq(2, Payload({0x80, 0x9A, 'I', 0, 3, 0, 0, 0, 7, 1}));
  EXPECT_EQ(Rudir().voicemailState, vmRequested);
  EXPECT_EQ(Rudir().callState, csIdle);
  Clear();
  OnConnectRes(2);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 2 C 15 9a 49 00 03 00 00 00 07 01 00 03 03 0a 2d 00 4b 63 61 72 6f 6c"}));
  EXPECT_EQ(skype.commands, (Lines{"SET AUDIO_IN Korvale KT6100", "SET AUDIO_OUT Korvale KT6100",
                                   "ALTER VOICEMAIL 7 STARTPLAYBACK"}));
  EXPECT_EQ(Rudir().voicemailState, vmPlaying);
  Clear();
  OnReleaseReq(2, 0);
  EXPECT_EQ(skype.commands, (Lines{"ALTER VOICEMAIL 7 STOPPLAYBACK"}));
  EXPECT_EQ(Rudir().voicemailState, vmNone);
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_cfm 2"}));
}

// For an id with no voicemail, the connect answer reports it as missing and voicemailState becomes
// vmNotFound.
TEST_F(EventsTest, PlaybackOfAMissingVoicemailIsAnswered) {
  SetupReq(2, Payload({0x80, 0x9A, 'I', 0, 4, 0, 0, 0, 9, 1}));
  Clear();
  OnConnectRes(2);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 2 C 0a 9a 49 00 04 00 00 00 00 01 01"}));
  EXPECT_EQ(Rudir().voicemailState, vmNotFound);
}

// One byte short of the playback form, the request is treated as an ordinary call request and
// dials.
TEST_F(EventsTest, ShortPlaybackRequestIsAPlainCallRequest) {
  SetupReq(2, Payload({0x80, 0x9A, 'I', 0, 4, 0, 0, 0, 9}));
  EXPECT_EQ(Rudir().callState, csDialing);
  EXPECT_EQ(Rudir().voicemailState, vmNone);
}

// After an accepted request, OnConnectRes stops timer 8 and gives a dial-tone notice with timer 6.
// When a second call is waiting, it instead answers that call in Skype and connects it as the
// current call.
TEST_F(EventsTest, OffHookConnectGivesDialToneOrTakesTheWaitingCall) {
  SetupReq(2, Payload({0x80}));
  Clear();
  OnConnectRes(2);
  EXPECT_EQ(EniCalls(), (Lines{"Timer 8 0", "INFO_ind 255 C 04 9a 51 01 00", "Timer 6 600"}));

  OnReady();
  SetupReq(2, Payload({0x80}));
  Rudir().secondCallId = 44;
  Rudir().secondState = scWaiting;
  Clear();
  OnConnectRes(2);
  EXPECT_EQ(skype.commands.back(), "SET CALL 44 STATUS INPROGRESS");
  EXPECT_EQ(Rudir().callId, 44);
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(EniCalls(), (Lines{"Timer 8 0", "INFO_ind 255 C 04 9a 51 ff 0d"}));
}

// OnSetupRes for an alerting call answers with two calls; only OnConnectRes tells Skype to take
// call 57 and stops the ring-repeat timer 7.
TEST_F(EventsTest, AnsweringAnAlertingCallConnectsIt) {
  Rudir().callState = csAlerting;
  Rudir().callId = 57;
  OnSetupRes(1);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 1 h 01 01", "CONNECT_ind 1"}));
  Clear();
  OnConnectRes(1);
  EXPECT_EQ(skype.commands.back(), "SET CALL 57 STATUS INPROGRESS");
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(EniCalls(), (Lines{"Timer 7 0"}));
}

// A release with cause 17 during an offered call asks Skype for the call type, moves to csAlerting
// and starts timer 7 with 40. When tmRingRepeat expires four seconds later, a fresh SETUP_ind goes
// out.
TEST_F(EventsTest, RejectFromAHandsetRingsAgainAfterFourSeconds) {
  Rudir().callState = csOffered;
  Rudir().callId = 57;
  OnReleaseReq(1, 17);
  EXPECT_EQ(skype.commands, (Lines{"GET CALL 57 TYPE"}));
  EXPECT_EQ(Rudir().callState, csAlerting);
  EXPECT_EQ(EniCalls(), (Lines{"Timer 7 40", "RELEASE_cfm 1"}));
  Clear();
  OnTimerExpiry(tmRingRepeat);
  EXPECT_EQ(EniCalls(), (Lines{"SETUP_ind 0 01 80"}));
}

// Hanging up finishes the current call in Skype, stops timers 5 and 6 and starts timer 8 with 20.
// On tmOfferNext, waiting call 11 becomes the current, alerting call and the second slot empties.
TEST_F(EventsTest, HangUpWithAWaitingCallOffersItTwoSecondsLater) {
  Rudir().callState = csConnected;
  Rudir().callId = 10;
  Rudir().secondCallId = 11;
  Rudir().secondState = scWaiting;
  Rudir().engagedHandset = 1;
  OnReleaseReq(1, 0);
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 10 STATUS FINISHED"}));
  EXPECT_EQ(EniCalls(), (Lines{"Timer 5 0", "Timer 6 0", "Timer 8 20", "RELEASE_cfm 1"}));
  Clear();
  OnTimerExpiry(tmOfferNext);
  EXPECT_EQ(EniCalls(), (Lines{"SETUP_ind 0 01 80"}));
  EXPECT_EQ(Rudir().callState, csAlerting);
  EXPECT_EQ(Rudir().callId, 11);
  EXPECT_EQ(Rudir().secondState, scNone);
}

// With no Skype id yet, the hang-up has no call to finish, so rfHungUpBeforeId is set for the
// later ROUTING to act on.
TEST_F(EventsTest, HangUpBeforeTheCallNumberIsKnownIsRemembered) {
  Rudir().callState = csNumberSent;
  OnReleaseReq(1, 0);
  EXPECT_TRUE(Rudir().rudirFlags & rfHungUpBeforeId);
  EXPECT_EQ(Rudir().callState, csIdle);
}

// A ring during playback stops the voicemail and releases the listening handset. The new call is
// offered only when that handset confirms the release, which also clears the voicemail state and
// selection.
TEST_F(EventsTest, InterruptedPlaybackRingsWhenTheReleaseIsConfirmed) {
  Rudir().voicemailState = vmPlaying;
  Rudir().engagedHandset = 2;
  Handset().voicemailSelected = true;
  Handset().selectedVoicemailId = 7;
  Notify("60 STATUS RINGING");
  EXPECT_EQ(skype.commands, (Lines{"ALTER VOICEMAIL 7 STOPPLAYBACK"}));
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 2 0"}));
  EXPECT_EQ(Rudir().voicemailState, vmInterrupted);
  EXPECT_EQ(Rudir().callState, csOffered);
  Clear();
  OnReleaseRes(2);
  EXPECT_EQ(EniCalls(), (Lines{"SETUP_ind 0 01 80"}));
  EXPECT_EQ(Rudir().voicemailState, vmNone);
  EXPECT_FALSE(Handset().voicemailSelected);
}

// Every INFO request is confirmed whatever its type or payload. Only an 'R' payload with at least
// one byte posts an event, 1 as evBaseLost and 0 as evBaseFound, in arrival order.
TEST_F(EventsTest, InfoRequestsAreConfirmedAndLinkReportsPosted) {
  const std::vector<uint8_t> lost = Payload({1});
  const std::vector<uint8_t> found = Payload({0});
  const std::vector<uint8_t> empty = Payload({});
  OnInfoReq(1, 'R', lost.data());
  OnInfoReq(1, 'R', found.data());
  OnInfoReq(1, 'R', empty.data());  // too short: nothing to report
  OnInfoReq(1, 'R', nullptr);
  OnInfoReq(1, 'Z', found.data());
  EXPECT_EQ(EniCalls(), (Lines{"INFO_cfm 1 R -", "INFO_cfm 1 R -", "INFO_cfm 1 R -", "INFO_cfm 1 R -",
                               "INFO_cfm 1 Z -"}));
  EXPECT_EQ(QueuedRudirEvents(), 2);
  RudirEvent event;
  TakeRudirEvent(event);
  EXPECT_EQ(event.code, evBaseLost);
  TakeRudirEvent(event);
  EXPECT_EQ(event.code, evBaseFound);
}

// A poll 18999 ms in gets a direct idle update for the polling handset. At 37999 ms in total, the
// reply instead carries an update to handset 0 starting 07 9a 4f among its three calls.
TEST_F(EventsTest, SilentBaseGetsAnIdleUpdateOnAPoll) {
  const std::vector<uint8_t> poll = Payload({0x9A, 'P', 0});
  platform.clock.Advance(18999);
  OnInfoReq(1, 'C', poll.data());
  EXPECT_EQ(EniCalls(), (Lines{"INFO_cfm 1 C -", "INFO_ind 1 C 04 9a 50 00 00"}));
  Clear();
  platform.clock.Advance(19000);
  OnInfoReq(1, 'C', poll.data());
  ASSERT_EQ(EniCalls().size(), 3u);
  EXPECT_EQ(EniCalls()[1].rfind("INFO_ind 0 C 07 9a 4f", 0), 0u);
}

// The refresh falls due at 20000 ms without base activity: at 19900 nothing is sent, and at 20000
// the handset-0 update goes out. With a handset engaged, a further 20000 ms sends nothing.
TEST_F(EventsTest, TwentySecondsOfSilenceRefreshTheIdleScreen) {
  platform.clock.Advance(19900);
  Tick();
  EXPECT_TRUE(EniCalls().empty());
  platform.clock.Advance(100);
  Tick();
  ASSERT_EQ(EniCalls().size(), 1u);
  EXPECT_EQ(EniCalls()[0].rfind("INFO_ind 0 C 07 9a 4f", 0), 0u);
  Clear();
  Rudir().engagedHandset = 1;  // in a call: not disturbed, but the clock restarts
  platform.clock.Advance(20000);
  Tick();
  EXPECT_TRUE(EniCalls().empty());
}

// Stepping 300 s across midnight in 100 ms ticks, with the base kept busy so no silence refresh
// can fire, must yield exactly one update.
TEST_F(EventsTest, MidnightIsAnnouncedOnce) {
  platform.clock.SetUnixNow(1767225600 - 5);  // 23:59:55
  Handset().idleCheckCountdown = 1;
  int updates = 0;
  for (int i = 0; i < 3000; ++i) {
    platform.clock.Advance(100);
    Handset().lastBaseActivity = platform.clock.TickCount();  // keep the base busy
    Clear();
    Tick();
    updates += static_cast<int>(EniCalls().size());
  }
  EXPECT_EQ(updates, 1);
}

TEST_F(EventsTest, ReadyResetsThePhone) {
  Rudir().callState = csConnected;
  Rudir().engagedHandset = 3;
  OnReady();
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().engagedHandset, 0);
  EXPECT_EQ(EniCalls(), (Lines{"Timer 13 12000"}));
}

// Each named timer does its own work: tmSettle clears rfSettling, tmDialTimeout in csDialing sends
// a notice, tmIdleRefresh sends an update and rearms timer 13, and tmBaseCheck with no base shows
// a dialog and icon 2. tmAudioRoute without a base, and the listed ids, send nothing.
TEST_F(EventsTest, TimerExpiries) {
  Rudir().rudirFlags |= rfSettling;
  OnTimerExpiry(tmSettle);
  EXPECT_FALSE(Rudir().rudirFlags & rfSettling);
  Clear();
  Rudir().callState = csDialing;
  OnTimerExpiry(tmDialTimeout);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 03 02"}));
  Clear();
  OnTimerExpiry(tmIdleRefresh);
  ASSERT_EQ(EniCalls().size(), 2u);
  EXPECT_EQ(EniCalls()[1], "Timer 13 12000");
  Clear();
  Rudir().baseConnected = 0;
  OnTimerExpiry(tmBaseCheck);
  EXPECT_EQ(view.dialog, (std::vector<bool>{true}));
  EXPECT_EQ(view.icons, (std::vector<int>{2}));
  OnTimerExpiry(tmAudioRoute);  // the base is away: no audio routing
  for (uint8_t id : {0, 1, 2, 4, 9, 14, 255}) OnTimerExpiry(id);
  EXPECT_TRUE(EniCalls().empty());
  EXPECT_TRUE(skype.commands.empty());
}

}  // namespace
