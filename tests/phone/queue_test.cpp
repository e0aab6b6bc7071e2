// The event queue and what the dispatcher does with each event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "rudir/rudir.h"
#include "skype/transport.h"
#include "tests/support/phone_fixture.h"

using kt_test::EniCalls;
using kt_test::PhoneTest;

namespace {

using Lines = std::vector<std::string>;

// Adds nothing to PhoneTest; the separate name only groups the queue cases.
class QueueTest : public PhoneTest {};

TEST_F(QueueTest, SixteenSlotsThenRefusalUntilATickTakesOne) {
  // Sixteen payload-free posts of code 200 fill the queue, so the seventeenth post is refused.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(PostRudirEvent(200, nullptr)) << i;
  EXPECT_EQ(QueuedRudirEvents(), 16);
  uint8_t* refused = NewTextEvent("1 STATUS RINGING", 16);
  EXPECT_FALSE(PostRudirEvent(evSkypeCall, refused));
  FreeTextEvent(refused);  // a refused payload stays with the poster
  // One drain takes one event, which leaves 15 queued and room for exactly one more.
  DrainRudirEvents();
  EXPECT_EQ(QueuedRudirEvents(), 15);
  EXPECT_TRUE(PostRudirEvent(200, nullptr));
  EXPECT_FALSE(PostRudirEvent(200, nullptr));
}

TEST_F(QueueTest, EventsComeOutOldestFirstAcrossTheWrap) {
  RudirEvent current;
  for (uint32_t round = 0; round < 3; ++round) {
    // Ten posts and ten takes per round move the start from slot 0 to 10 and then to 4. Round two
    // therefore runs past slot 15 into slots 0 to 3, and the codes round*16+i keep every event
    // distinct.
    for (uint32_t i = 1; i <= 10; ++i) ASSERT_TRUE(PostRudirEvent(round * 16 + i, nullptr));
    for (uint32_t i = 1; i <= 10; ++i) {
      TakeRudirEvent(current);
      EXPECT_EQ(current.code, round * 16 + i);
    }
  }
  TakeRudirEvent(current);
  // Taking from an empty queue yields code 0.
  EXPECT_EQ(current.code, 0u);
}

TEST_F(QueueTest, EmptyQueueDispatchesNothing) {
  Rudir().callState = csOffered;
  Rudir().callId = 5;
  // With nothing queued, a drain records no ENI call and leaves the call state as it was.
  DrainRudirEvents();
  EXPECT_TRUE(EniCalls().empty());
  EXPECT_EQ(Rudir().callState, csOffered);
}

TEST_F(QueueTest, PayloadsAreReleasedOnEveryPath) {
  // Under the leak checker a payload that is not released fails the run.
  ASSERT_TRUE(PostRudirEvent(evSkypeCall, NewTextEvent("", 0)));      // empty text: dropped
  ASSERT_TRUE(PostRudirEvent(evSkypeError, NewTextEvent("x", 1)));    // handled
  ASSERT_TRUE(PostRudirEvent(77, NewTextEvent("stray", 5)));          // unknown code
  ASSERT_TRUE(PostRudirEvent(evSkypeCall | 0x100, NewTextEvent("1 STATUS RINGING", 16)));  // low byte counts
  // Four drains, one for each posted event, empty the queue.
  for (int i = 0; i < 4; ++i) DrainRudirEvents();
  EXPECT_EQ(QueuedRudirEvents(), 0);
  // Still queued at a reset: released by it.
  ASSERT_TRUE(PostRudirEvent(evSkypeCall, NewTextEvent("2 STATUS RINGING", 16)));
  ASSERT_TRUE(PostRudirEvent(evSkypeError, NewTextEvent("y", 1)));
  // ResetRudirState frees the payloads still queued and empties the queue, after which posting
  // works again.
  ResetRudirState();
  EXPECT_EQ(QueuedRudirEvents(), 0);
  EXPECT_TRUE(PostRudirEvent(evBaseLost, nullptr));
}

TEST_F(QueueTest, TextEventsCarryTheirLengthAndAreCutWhole) {
  uint8_t* block = NewTextEvent("57 STATUS RINGING", 17);
  // The first byte holds the text length plus one, so 17 characters give 18.
  EXPECT_EQ(block[0], 18);
  EXPECT_STREQ(TextEventText(block), "57 STATUS RINGING");
  FreeTextEvent(block);

  std::string longText(200, 'a');
  longText.replace(124, 3, "\xE2\x82\xAC");  // a euro sign across the cut
  block = NewTextEvent(longText.c_str(), static_cast<uint32_t>(longText.size()));
  // The 200-byte text is cut to 124 bytes, just before the three-byte sign that starts at byte
  // 124, so no partial character remains; the length byte then reads 125.
  EXPECT_EQ(block[0], 125);
  EXPECT_EQ(std::strlen(TextEventText(block)), 124u);
  FreeTextEvent(block);

  // A null block reads as the empty string.
  EXPECT_STREQ(TextEventText(nullptr), "");
}

class DispatchTest : public PhoneTest {
 protected:
  // Posts one payload-free event and drains once, so exactly that event is dispatched.
  void Dispatch(uint32_t code) {
    ASSERT_TRUE(PostRudirEvent(code, nullptr));
    DrainRudirEvents();
  }
};

TEST_F(DispatchTest, BaseFoundRestoresEverythingInOrder) {
  AttachSkype();
  // Clearing the recorded calls after attaching leaves only what the dispatch itself causes.
  EniCalls().clear();
  Rudir().baseConnected = 0;
  Dispatch(evBaseFound);
  EXPECT_EQ(Rudir().baseConnected, 1);
  EXPECT_TRUE(Rudir().rudirFlags & rfSettling);
  // The idle screen to every handset: 00:00, setting 0, offline, no voicemail.
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 07 9a 4f 00 00 00 01 00", "Timer 3 100", "Timer 13 12000",
                               "Timer 12 50"}));
  EXPECT_EQ(view.statusTexts, (Lines{"KT6100 connected"}));
  EXPECT_EQ(view.dialog, (std::vector<bool>{false}));
  EXPECT_EQ(view.icons, (std::vector<int>{0}));
  // The audio device is set for input first and then for output.
  EXPECT_EQ(skype.commands, (Lines{"SET AUDIO_IN Korvale KT6100", "SET AUDIO_OUT Korvale KT6100"}));
}

TEST_F(DispatchTest, BaseLostDuringACallFinishesItAtSkype) {
  AttachSkype();
  RudirState& s = Rudir();
  s.baseConnected = 1;
  s.callState = csConnected;
  s.secondState = scWaiting;
  s.callId = 57;
  s.secondCallId = 58;
  s.engagedHandset = 2;
  s.voicemailState = vmPlaying;
  Handset().voicemailSelected = true;
  Handset().selectedVoicemailId = 9;
  EniCalls().clear();
  Dispatch(evBaseLost);
  // The order matters: the voicemail playback stops first, then the first call and the second call
  // are finished by their ids.
  EXPECT_EQ(skype.commands, (Lines{"ALTER VOICEMAIL 9 STOPPLAYBACK", "SET CALL 57 STATUS FINISHED",
                                   "SET CALL 58 STATUS FINISHED"}));
  EXPECT_EQ(s.baseConnected, 0);
  EXPECT_EQ(s.callState, csIdle);
  EXPECT_EQ(s.secondState, scNone);
  EXPECT_EQ(s.callId, 0);
  EXPECT_EQ(s.secondCallId, 0);
  EXPECT_EQ(s.engagedHandset, 0);
  // The playback ends with its handset; a station already back is told.
  EXPECT_EQ(s.voicemailState, vmNone);
  // The engaged handset 2 is released before the timers are set.
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 2 0", "Timer 5 0", "Timer 6 0", "Timer 7 0", "Timer 8 0", "Timer 10 50"}));
  EXPECT_EQ(view.statusTexts, (Lines{"KT6100 Base not connected"}));
}

TEST_F(DispatchTest, EndCallFinishesAndReleasesTheHandset) {
  AttachSkype();
  Rudir().callState = csConnected;
  Rudir().callId = 12;
  Rudir().engagedHandset = 1;
  EniCalls().clear();
  Dispatch(evHandsetEndCall);
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 12 STATUS FINISHED"}));
  EXPECT_EQ(Rudir().callId, 0);
  EXPECT_EQ(Rudir().callState, csIdle);
  // The finish command uses callId 12 before it is zeroed, and only the engaged handset is
  // released.
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 1 0"}));
}

TEST_F(DispatchTest, EndCallWithoutACallOnlyReleases) {
  AttachSkype();
  Rudir().callState = csDialing;
  Rudir().engagedHandset = 2;
  EniCalls().clear();
  Dispatch(evHandsetEndCall);
  // In the dialing state no finish command goes out, yet the handset is still released and the
  // state returns to idle.
  EXPECT_TRUE(skype.commands.empty());
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 2 0"}));
}

TEST_F(DispatchTest, AlertingIdentifiesOnlyAnOfferedCall) {
  AttachSkype();
  // The states are tried in turn with no reset in between. Only csOffered, the last in the list,
  // moves to csAlerting and asks for the call type.
  for (uint8_t state : {csIdle, csDialing, csConnected, csAlerting, csEnded, csOffered}) {
    skype.commands.clear();
    Rudir().callState = state;
    Rudir().callId = 57;
    Dispatch(evHandsetAlerting);
    if (state == csOffered) {
      EXPECT_EQ(skype.commands, (Lines{"GET CALL 57 TYPE"}));
      EXPECT_EQ(Rudir().callState, csAlerting);
    } else {
      EXPECT_TRUE(skype.commands.empty()) << int(state);
      EXPECT_EQ(Rudir().callState, state);
    }
  }
}

TEST_F(DispatchTest, ReadyResetPutsTheCallFieldsToIdle) {
  RudirState& s = Rudir();
  // The checks below rely on baseConnected 1, engagedHandset 3 and identifyCallId 12 set here.
  s = RudirState{csConnected, scHeld, vmPlaying, slAttached, 1, 3, 10, 11, 12,
                 static_cast<uint8_t>(rfReachedVoicemail | rfBaseLibraryUp | rfSettling)};
  Handset().handsetSetting = 7;
  Handset().voicemailSelected = true;
  ResetRudirState();
  EXPECT_EQ(s.callState, csIdle);
  EXPECT_EQ(s.secondState, scNone);
  EXPECT_EQ(s.voicemailState, vmNone);
  EXPECT_EQ(s.callId, 0);
  EXPECT_EQ(s.secondCallId, 0);
  EXPECT_EQ(s.engagedHandset, 0);
  // Only rfReachedVoicemail is cleared, and the other two flags survive.
  EXPECT_EQ(s.rudirFlags, rfBaseLibraryUp | rfSettling);
  EXPECT_EQ(s.identifyCallId, 12);  // not the ready reset's business
  EXPECT_EQ(s.skypeLink, slAttached);
  EXPECT_EQ(s.baseConnected, 1);
  // The handset side is reset as well: setting 7 goes back to 0 and the voicemail selection is
  // cleared.
  EXPECT_EQ(Handset().handsetSetting, 0);
  EXPECT_FALSE(Handset().voicemailSelected);
}

TEST_F(DispatchTest, CallResetLeavesPlaybackAndTheHandset) {
  RudirState& s = Rudir();
  s = RudirState{csConnected, scWaiting, vmPlaying, slAttached, 1, 3, 10, 11, 0,
                 static_cast<uint8_t>(rfHungUpBeforeId | rfCallRequestAccepted)};
  ResetCalls();
  EXPECT_EQ(s.callState, csIdle);
  EXPECT_EQ(s.secondState, scNone);
  EXPECT_EQ(s.callId, 0);
  EXPECT_EQ(s.secondCallId, 0);
  // rfHungUpBeforeId is cleared while rfCallRequestAccepted stays, and unlike ResetRudirState this
  // leaves the playback and the engaged handset untouched.
  EXPECT_EQ(s.rudirFlags, rfCallRequestAccepted);
  EXPECT_EQ(s.voicemailState, vmPlaying);
  EXPECT_EQ(s.engagedHandset, 3);
  // ResetCalls sets four timers and sends no release for the engaged handset.
  EXPECT_EQ(EniCalls(), (Lines{"Timer 5 0", "Timer 6 0", "Timer 7 0", "Timer 8 0"}));
}

}  // namespace
