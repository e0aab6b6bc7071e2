// Characters keyed on a handset: dialling, DTMF and the recall key.
#include <gtest/gtest.h>

#include "handset/handset.h"
#include "handset/requests.h"
#include "skype/commands.h"
#include "tests/calls/calls_fixture.h"

using kt_test::CallsTest;
using kt_test::EniCalls;
using kt_test::Lines;

namespace {

// Feeds keyed characters into HandleKeypadInfo through Key, which wraps them in a length-prefixed
// payload, and checks how the bridge reads them by state. In csDialing the whole string becomes a
// Skype CALL target. In a connected call each digit, '#' or '*' becomes DTMF. During voicemail
// playback the digits go to the voicemail, and the single character 0x15 posts a recall event.
// Skype's reply hook lets the recall test hold a call command unconfirmed while a scheduled key
// press runs.
class KeypadTest : public CallsTest {
 protected:
  void Key(const std::string& chars, uint8_t handset = 1) {
    const std::vector<uint8_t> payload = Payload(std::vector<uint8_t>(chars.begin(), chars.end()));
    HandleKeypadInfo(handset, payload.data());
  }
};

// Dialling keeps letters and a '+' unless it follows a digit, drops '-', and in every case sends
// one CALL, moves to csNumberSent and stops timer 6.
TEST_F(KeypadTest, DialledTargets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+4420", "CALL +4420"},      {"a+b", "CALL a+b"},  {"12-34", "CALL 1234"},
      {"5551234", "CALL 5551234"},  {"*99#", "CALL *99#"}, {"+a1", "CALL +a1"},
      {"0+1", "CALL 01"},           {"echo123", "CALL echo123"},
  };
  for (const auto& [keyed, command] : cases) {
    Rudir().callState = csDialing;
    Clear();
    Key(keyed);
    EXPECT_EQ(skype.commands, (Lines{command})) << keyed;
    EXPECT_EQ(Rudir().callState, csNumberSent);
    EXPECT_EQ(EniCalls(), (Lines{"Timer 6 0"}));
  }
}

// A leading '+' is skipped. A string whose first remaining character is not a digit, '#' or '*'
// sends nothing; later such characters are skipped, and each dial character becomes its own DTMF
// command.
TEST_F(KeypadTest, DigitsInACallBecomeDtmf) {
  Rudir().callState = csConnected;
  Rudir().callId = 12;
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"1#", {"SET CALL 12 DTMF 1", "SET CALL 12 DTMF #"}},
      {"+1", {"SET CALL 12 DTMF 1"}},
      {"5x*", {"SET CALL 12 DTMF 5", "SET CALL 12 DTMF *"}},
      {"x5", {}},
      {"+", {}},
  };
  for (const auto& [keyed, commands] : cases) {
    skype.commands.clear();
    Key(keyed);
    EXPECT_EQ(skype.commands, commands) << keyed;
  }
}

// A mailbox behind the voicemail may ask for a PIN: only the handset that
// hears it sends keys there, and only while it plays.
TEST_F(KeypadTest, DigitsWhileAVoicemailPlaysGoToItsMailbox) {
  // Each case sets the voicemail state, whether a voicemail is selected, and which handset keys;
  // only handset 1 is engaged.
  struct Case {
    const char* name;
    uint8_t voicemailState;
    bool selected;
    uint8_t from;
    std::string keyed;
    Lines commands;
  };
  const std::vector<Case> cases = {
      {"playing", vmPlaying, true, 1, "1#", {"ALTER VOICEMAIL 77 DTMF 1", "ALTER VOICEMAIL 77 DTMF #"}},
      {"plus first", vmPlaying, true, 1, "+3x*", {"ALTER VOICEMAIL 77 DTMF 3", "ALTER VOICEMAIL 77 DTMF *"}},
      {"no digits", vmPlaying, true, 1, "x5", {}},
      {"another handset", vmPlaying, true, 2, "5", {}},
      {"nothing selected", vmPlaying, false, 1, "5", {}},
      {"not started yet", vmRequested, true, 1, "5", {}},
      {"ended or gone", vmNotFound, true, 1, "5", {}},
      {"cut off by a call", vmInterrupted, true, 1, "5", {}},
      {"no voicemail", vmNone, false, 1, "5", {}},
  };
  for (const Case& c : cases) {
    Rudir().callState = csIdle;
    Rudir().callId = 0;
    Rudir().engagedHandset = 1;
    Rudir().voicemailState = c.voicemailState;
    Handset().voicemailSelected = c.selected;
    Handset().selectedVoicemailId = 77;
    Clear();
    Key(c.keyed, c.from);
    EXPECT_EQ(skype.commands, c.commands) << c.name;
    EXPECT_EQ(Rudir().callState, csIdle) << c.name;
    EXPECT_EQ(QueuedRudirEvents(), 0) << c.name;
  }
}

// While a hold, finish or answer command waits for confirmation, a recall pressed inside that wait
// is not posted; once the command is done it is posted again. It is never posted in csNumberSent,
// or as part of a longer string.
TEST_F(KeypadTest, RecallKeyIsPostedUnlessACommandAwaits) {
  Rudir().callState = csConnected;
  Key("\x15");
  EXPECT_EQ(QueuedRudirEvents(), 1);
  ResetEventQueue();
  // Pressed while a call command waits for Skype's confirmation.
  skype.reply = [](const std::string&) { return std::vector<std::string>{}; };
  for (uint8_t action : {caHold, caFinish, caAnswer}) {
    int queued = -1;
    // The loop runs this 100 ms into CallCommand's wait for a reply that never comes, so the key
    // press lands while the command is outstanding.
    platform.loop.At(platform.clock.now() + 100, [&] {
      Key("\x15");
      queued = QueuedRudirEvents();
    });
    CallCommand(action, 12);
    EXPECT_EQ(queued, 0) << int{action};
  }
  Key("\x15");
  EXPECT_EQ(QueuedRudirEvents(), 1);
  ResetEventQueue();
  skype.commands.clear();
  Rudir().callState = csNumberSent;
  Key("\x15");
  EXPECT_EQ(QueuedRudirEvents(), 0);
  Rudir().callState = csConnected;
  Key("\x15\x15");  // two characters: not the recall key, not digits
  EXPECT_EQ(QueuedRudirEvents(), 0);
  EXPECT_TRUE(skype.commands.empty());
}

TEST_F(KeypadTest, EmptyAndMissingPayloadsAreIgnored) {
  Rudir().callState = csDialing;
  Key("");
  HandleKeypadInfo(1, nullptr);
  EXPECT_EQ(Rudir().callState, csDialing);
  EXPECT_TRUE(skype.commands.empty());
}

// Feature request 0x9A 'p' gets no direct reply; on the next tick, call 12 is finished in Skype
// and handset 1 is released, back to csIdle.
TEST_F(KeypadTest, EndCallRequestEndsTheCallOnTheNextTick) {
  Rudir().callState = csConnected;
  Rudir().callId = 12;
  Rudir().engagedHandset = 1;
  const std::vector<uint8_t> request = Payload({0x9A, 'p'});
  HandleFeatureRequest(1, request.data());
  EXPECT_TRUE(EniCalls().empty());  // no reply
  Tick();
  EXPECT_EQ(skype.commands, (Lines{"SET CALL 12 STATUS FINISHED"}));
  EXPECT_EQ(EniCalls(), (Lines{"RELEASE_ind 1 0"}));
  EXPECT_EQ(Rudir().callState, csIdle);
}

}  // namespace
