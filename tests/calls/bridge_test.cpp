// The call bridge: Skype's call notifications against the phone state.
#include <gtest/gtest.h>

#include "tests/calls/calls_fixture.h"

using kt_test::CallsTest;
using kt_test::EniCalls;
using kt_test::Lines;

namespace {

// Drives the call bridge with Skype call notification texts through Notify and with base-station
// callbacks, then checks the phone state in Rudir(), the base-library calls recorded by EniCalls()
// and the Skype commands in skype.commands. Each test starts from the fixture's idle, attached
// phone and often sets call states and ids by hand to reach a situation directly. Clear() between
// steps empties both recordings, so each expectation sees only what the last step sent. A
// parameterised table covers a new ringing call against each first and second call state, and
// IdentityTest checks the caller record sent for a ringing call.
class BridgeTest : public CallsTest {};

// From idle, a RINGING notification records the call id, offers the call and sends SETUP_ind to
// handset 0 with the one-byte payload 80.
TEST_F(BridgeTest, RingingWhileIdleRingsEveryHandset) {
  Notify("57 STATUS RINGING");
  EXPECT_EQ(Rudir().callId, 57);
  EXPECT_EQ(Rudir().callState, csOffered);
  EXPECT_EQ(EniCalls(), (Lines{"SETUP_ind 0 01 80"}));
}

// INPROGRESS for the offered call releases the ring, stops timer 7 and turns the link into
// slPcCall while callId is cleared. From then on only FINISHED for that same call, 57, returns the
// link to slAttached and clears pcCallId.
TEST_F(BridgeTest, CallAnsweredAtThePcStopsTheRingingAndStaysThePcs) {
  Notify("57 STATUS RINGING");
  Clear();
  Notify("57 STATUS INPROGRESS");
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 0 0", "Timer 7 0"}));
  EXPECT_EQ(Rudir().skypeLink, slPcCall);
  EXPECT_EQ(Rudir().callId, 0);
  // The release confirmation from handset 0 is what brings callState back to csIdle.
  OnReleaseRes(0);
  EXPECT_EQ(Rudir().callState, csIdle);
  // Taking a handset off hook now must not finish the PC's call.
  Clear();
  // Payload prepends the length, so request is {1, 0x80}, the off-hook call request; during a PC
  // call it is refused with cause 50 and nothing goes to Skype.
  const std::vector<uint8_t> request = Payload({0x80});
  OnSetupReq(1, request.data());
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 1 50"}));
  EXPECT_TRUE(skype.commands.empty());
  Notify("58 STATUS MISSED");  // another call's end is not the PC call's
  EXPECT_EQ(Rudir().skypeLink, slPcCall);
  Notify("57 STATUS FINISHED");
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  EXPECT_EQ(Rudir().pcCallId, 0);
}

// A handset hang-up finishes call 70 here; a RINGING for 70 that arrives afterwards must stay
// silent and leave the phone idle, while a different id, 71, rings as usual.
TEST_F(BridgeTest, LateRingingOfACallFinishedHereDoesNotRing) {
  Rudir().callState = csConnected;
  Rudir().callId = 70;
  Rudir().engagedHandset = 1;
  OnReleaseReq(1, 0);  // finishes 70
  Clear();
  Notify("70 STATUS RINGING");
  EXPECT_TRUE(EniCalls().empty());
  EXPECT_EQ(Rudir().callState, csIdle);
  Notify("71 STATUS RINGING");
  EXPECT_EQ(EniCalls(), (Lines{"SETUP_ind 0 01 80"}));
}

// One row of the ringing table: the first and second call states and ids set before call 11 rings,
// and the Skype commands expected in reply.
struct RingRow {
  const char* name;
  uint8_t callState;
  uint8_t secondState;
  int32_t callId;
  int32_t secondCallId;
  Lines commands;  // what Skype gets for "11 STATUS RINGING"
};

// Runs SecondAndThirdCalls once per RingRow, each on a fresh fixture.
class RingingTable : public BridgeTest, public ::testing::WithParamInterface<RingRow> {};

TEST_P(RingingTable, SecondAndThirdCalls) {
  const RingRow& row = GetParam();
  Rudir().callState = row.callState;
  Rudir().secondState = row.secondState;
  Rudir().callId = row.callId;
  Rudir().secondCallId = row.secondCallId;
  // engagedHandset is 1 in every row, so the ring meets a handset already in use rather than the
  // idle case of the first test.
  Rudir().engagedHandset = 1;
  Notify("11 STATUS RINGING");
  EXPECT_EQ(skype.commands, row.commands);
}

// Call 11 is finished at once while a number is dialled or sent, while another call routes, or
// when a second call already waits or is held. It is left alone when it is the current call, while
// a second call talks, while the first is held, or after it ended. With call 10 connected and no
// second call, it becomes a waiting call, starting with a TYPE query. The lambda names each
// instance after row.name.
INSTANTIATE_TEST_SUITE_P(
    Bridge, RingingTable,
    ::testing::Values(RingRow{"Dialling", csDialing, scNone, 0, 0, {"SET CALL 11 STATUS FINISHED"}},
                      RingRow{"NumberSent", csNumberSent, scNone, 0, 0, {"SET CALL 11 STATUS FINISHED"}},
                      RingRow{"OtherCallRouting", csRouting, scNone, 10, 0, {"SET CALL 11 STATUS FINISHED"}},
                      RingRow{"SameCallOffered", csOffered, scNone, 11, 0, {}},
                      RingRow{"ConnectedToIt", csConnected, scNone, 11, 0, {}},
                      RingRow{"SecondCallWaits", csConnected, scNone, 10, 0, {"GET CALL 11 TYPE"}},
                      RingRow{"ThirdCall", csConnected, scWaiting, 10, 12, {"SET CALL 11 STATUS FINISHED"}},
                      RingRow{"ThirdCallWhileHeld", csConnected, scHeld, 10, 12, {"SET CALL 11 STATUS FINISHED"}},
                      RingRow{"SecondAlreadyTalking", csConnected, scInProgress, 10, 12, {}},
                      RingRow{"Held", csHeld, scNone, 10, 0, {}},
                      RingRow{"Ended", csEnded, scNone, 0, 0, {}}),
    [](const ::testing::TestParamInfo<RingRow>& row) { return std::string(row.param.name); });

// A waiting second call is stored as both secondCallId and identifyCallId, and an INFO_ind goes to
// 255 while timer 5 starts at 100. Each tmWaitingReminder expiry repeats both. MISSED for the
// waiting call clears the second-call state and stops timer 5 with 0.
TEST_F(BridgeTest, SecondCallWaitsWithAReminder) {
  Rudir().callState = csConnected;
  Rudir().callId = 10;
  Rudir().engagedHandset = 1;
  Notify("11 STATUS RINGING");
  EXPECT_EQ(Rudir().secondState, scWaiting);
  EXPECT_EQ(Rudir().secondCallId, 11);
  EXPECT_EQ(Rudir().identifyCallId, 11);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 04 00", "Timer 5 100"}));
  Clear();
  OnTimerExpiry(tmWaitingReminder);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 04 00", "Timer 5 100"}));
  Clear();
  Notify("11 STATUS MISSED");
  EXPECT_EQ(Rudir().secondState, scNone);
  EXPECT_EQ(Rudir().secondCallId, 0);
  EXPECT_EQ(EniCalls(), (Lines{"Timer 5 0"}));
}

// Recall with a waiting call holds the current call and answers the waiting one, swapping callId
// and secondCallId so the held call becomes second with scHeld; a second recall swaps back. The
// fixture's default reply confirms each command as soon as it is sent.
TEST_F(BridgeTest, RecallSwitchesBetweenTwoCalls) {
  Rudir().callState = csConnected;
  Rudir().callId = 10;
  Rudir().engagedHandset = 1;
  Notify("11 STATUS RINGING");
  Clear();
  HandleRecall();  // hold 10, answer 11
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 10 STATUS ONHOLD", "SET CALL 11 STATUS INPROGRESS"}));
  EXPECT_EQ(Rudir().callId, 11);
  EXPECT_EQ(Rudir().secondCallId, 10);
  EXPECT_EQ(Rudir().secondState, scHeld);
  EXPECT_EQ(Rudir().callState, csConnected);
  Clear();
  HandleRecall();  // and back
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 11 STATUS ONHOLD", "SET CALL 10 STATUS INPROGRESS"}));
  EXPECT_EQ(Rudir().callId, 10);
  EXPECT_EQ(Rudir().secondCallId, 11);
  EXPECT_EQ(platform.clock.now(), 0u);  // every command was confirmed at once
}

// Recall with no second call parks the current call as a held second call and returns the handset
// to csDialing with a notice and timer 6 at 600. Pressing recall again resumes call 10 in Skype
// and connects it back.
TEST_F(BridgeTest, RecallWithoutASecondCallGivesADialToneThenTakesTheCallBack) {
  Rudir().callState = csConnected;
  Rudir().callId = 10;
  Rudir().engagedHandset = 1;
  HandleRecall();
  EXPECT_EQ(Rudir().callState, csDialing);
  EXPECT_EQ(Rudir().secondState, scHeld);
  EXPECT_EQ(Rudir().secondCallId, 10);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 01 01", "Timer 6 600"}));
  Clear();
  HandleRecall();
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(Rudir().callId, 10);
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 10 STATUS INPROGRESS"}));
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 00 03"}));
}

// The reply hook returns no lines, so the hold never gets its confirmation; HandleRecall still
// reaches csDialing, after at least 4000 ms of fake time have passed.
TEST_F(BridgeTest, UnconfirmedHoldDoesNotStopTheRecall) {
  Rudir().callState = csConnected;
  Rudir().callId = 10;
  skype.reply = [](const std::string&) { return std::vector<std::string>{}; };
  HandleRecall();
  EXPECT_EQ(Rudir().callState, csDialing);
  EXPECT_GE(platform.clock.now(), 4000u);
}

// FAILED for the routing call leaves the handset off hook in csEnded with an end notice; recall
// from csEnded then gives the same dial-tone notice and timer 6 as recall during a call.
TEST_F(BridgeTest, FailedCallWhileOffHookThenRecallForANewDialTone) {
  Rudir().callState = csRouting;
  Rudir().callId = 20;
  Rudir().engagedHandset = 1;
  Notify("20 STATUS FAILED");
  EXPECT_EQ(Rudir().callState, csEnded);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 02 02"}));
  Clear();
  HandleRecall();
  EXPECT_EQ(Rudir().callState, csDialing);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 01 01", "Timer 6 600"}));
}

// An outgoing call gets its Skype id only at ROUTING: from csNumberSent that notification adopts
// id 30, moves to csRouting and clears an rfReachedVoicemail flag set beforehand; INPROGRESS then
// connects it.
TEST_F(BridgeTest, OutgoingCallBecomesKnownOnRouting) {
  Rudir().callState = csNumberSent;
  Rudir().engagedHandset = 1;
  Rudir().rudirFlags |= rfReachedVoicemail;
  Notify("30 STATUS ROUTING");
  EXPECT_EQ(Rudir().callId, 30);
  EXPECT_EQ(Rudir().callState, csRouting);
  EXPECT_FALSE(Rudir().rudirFlags & rfReachedVoicemail);
  Notify("30 STATUS INPROGRESS");
  EXPECT_EQ(Rudir().callState, csConnected);
}

// With rfHungUpBeforeId set, the first ROUTING is the call the handset already abandoned: the
// bridge finishes it in Skype and clears the flag, and the link stays slAttached rather than
// becoming a PC call.
TEST_F(BridgeTest, LateRoutingAfterAHangUpEndsThatCall) {
  Rudir().rudirFlags |= rfHungUpBeforeId;
  Notify("31 STATUS ROUTING");
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 31 STATUS FINISHED"}));
  EXPECT_FALSE(Rudir().rudirFlags & rfHungUpBeforeId);
  EXPECT_EQ(Rudir().skypeLink, slAttached);
}

// A ROUTING while idle, with no flags set, is taken as a call placed at the PC: the link becomes
// slPcCall and RINGING for other calls is ignored until call 40 finishes, after which 41 rings
// normally.
TEST_F(BridgeTest, CallPlacedAtThePcIsNotBridgedUntilItEnds) {
  Notify("40 STATUS ROUTING");
  EXPECT_EQ(Rudir().skypeLink, slPcCall);
  Notify("41 STATUS RINGING");
  EXPECT_TRUE(EniCalls().empty());
  Notify("40 STATUS FINISHED");
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  Notify("41 STATUS RINGING");
  EXPECT_EQ(EniCalls(), (Lines{"SETUP_ind 0 01 80"}));
}

// An error notification ends the call with the end notice only while the number is being sent;
// once connected, the same text changes nothing.
TEST_F(BridgeTest, ErrorWhileTheNumberIsSentEndsTheCall) {
  Rudir().callState = csNumberSent;
  HandleErrorNotification("72 Invalid target");
  EXPECT_EQ(Rudir().callState, csEnded);
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 04 9a 51 02 02"}));
  Clear();
  Rudir().callState = csConnected;
  HandleErrorNotification("72 Invalid target");
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_TRUE(EniCalls().empty());
}

// Texts whose keyword sits where another user's words go must not act.
TEST_F(BridgeTest, KeywordsInsideValuesAreNotProperties) {
  // Each text either puts STATUS inside the value of a different property, or carries a state the
  // bridge does not act on for a connected call, a missing part, a wrong or missing id, or a
  // near-miss word; none may change the call or send anything.
  Rudir().callState = csConnected;
  Rudir().callId = 57;
  Rudir().engagedHandset = 1;
  // identifyCallId is 99, not 57, so none of these texts can feed a caller record for call 57.
  Rudir().identifyCallId = 99;
  for (const char* text : {"57 PARTNER_DISPNAME STATUS FINISHED", "57 SUBJECT STATUS FINISHED",
                           "57 FAILUREREASON 1 STATUS FAILED", "57 STATUS ONHOLD", "57 STATUS BUSY",
                           "57 STATUS", "57", "", "STATUS FINISHED", "57 STATUS FINISHEDX",
                           "57 TYPE OUTGOING_PSTN STATUS FINISHED"}) {
    Notify(text);
    EXPECT_EQ(Rudir().callState, csConnected) << text;
    EXPECT_EQ(Rudir().callId, 57) << text;
  }
  EXPECT_TRUE(EniCalls().empty());
  EXPECT_TRUE(skype.commands.empty());
}

// Fixes the clock so every record carries the same time stamp, rings call 57 and marks it as the
// call to identify, then clears the ring's output.
class IdentityTest : public BridgeTest {
 protected:
  IdentityTest() {
    platform.clock.SetUnixNow(1772534700);  // 2026-03-03 10:45 UTC
    Notify("57 STATUS RINGING");
    Rudir().identifyCallId = 57;
    Clear();
  }
};

// A PSTN TYPE makes the bridge ask for the number. The record goes out as soon as the number
// arrives, with an empty name, and identifyCallId is cleared so no second record follows.
TEST_F(IdentityTest, PstnNumberIsStampedAndSent) {
  Notify("57 TYPE INCOMING_PSTN");
  EXPECT_EQ(skype.commands, (Lines{"GET CALL 57 PSTN_NUMBER"}));
  Notify("57 PSTN_NUMBER +4420123");
  // flags 1|16, 4 BCD bytes 03 03 10 45, number, empty name
  EXPECT_EQ(EniCalls(),
            (Lines{"INFO_ind 255 C 12 9a 00 11 04 03 03 10 45 08 2b 34 34 32 30 31 32 33 00"}));
  EXPECT_EQ(Rudir().identifyCallId, 0);
}

// A number that is not usable, such as Anonymous, gives a record with a different flag byte and
// zero-length number and name fields.
TEST_F(IdentityTest, UnusableNumberIsReportedUnavailable) {
  Notify("57 PSTN_NUMBER Anonymous");
  EXPECT_EQ(EniCalls(), (Lines{"INFO_ind 255 C 0a 9a 00 15 04 03 03 10 45 00 00"}));
}

// For a Skype-to-Skype call both the handle and the display name are requested, and nothing is
// sent until both have arrived. The display name takes the rest of the text as its value, so
// "STATUS FINISHED" does not end the call.
TEST_F(IdentityTest, SkypeCallerShowsHandleAndCutName) {
  Notify("57 TYPE INCOMING_P2P");
  EXPECT_EQ(skype.commands, (Lines{"GET CALL 57 PARTNER_HANDLE", "GET CALL 57 PARTNER_DISPNAME"}));
  Notify("57 PARTNER_HANDLE alice");
  EXPECT_TRUE(EniCalls().empty());
  Notify("57 PARTNER_DISPNAME Alice Wonderland STATUS FINISHED");
  ASSERT_EQ(EniCalls().size(), 1u);
  // flags 1|2, handle "alice", name cut to 10: "Alice Wond"
  EXPECT_EQ(EniCalls()[0],
            "INFO_ind 255 C 19 9a 00 03 04 03 03 10 45 05 61 6c 69 63 65 0a 41 6c 69 63 65 20 57 6f 6e 64");
  EXPECT_EQ(Rudir().callState, csOffered);
}

// When the display name equals the handle, the name field is sent empty and the flag byte differs
// from the named case.
TEST_F(IdentityTest, NameEqualToTheHandleIsNotSent) {
  Notify("57 PARTNER_HANDLE bob");
  Notify("57 PARTNER_DISPNAME bob");
  ASSERT_EQ(EniCalls().size(), 1u);
  EXPECT_EQ(EniCalls()[0], "INFO_ind 255 C 0d 9a 00 11 04 03 03 10 45 03 62 6f 62 00");
}

// A record for another call id, and handle or name texts with no value, send nothing and leave the
// flags at number-unavailable and no-name.
TEST_F(IdentityTest, OtherCallsAndUnstampedRecordsSendNothing) {
  Notify("58 PSTN_NUMBER +4420123");
  Notify("57 PARTNER_HANDLE");
  Notify("57 PARTNER_DISPNAME");
  EXPECT_TRUE(EniCalls().empty());
  EXPECT_EQ(CallerId().flags, ciNumberUnavailable | ciNoName);
}

// A 40-character handle is stored as its first 32 characters, and numberLength is 32.
TEST_F(IdentityTest, LongNumbersAreCutTo32) {
  Notify("57 PARTNER_HANDLE " + std::string(40, 'h'));
  EXPECT_EQ(CallerId().numberLength, 32);
  EXPECT_EQ(std::string(CallerId().number), std::string(32, 'h'));
}

}  // namespace
