// The simulators' command lines: words and quotes, seconds, and both
// command languages, as tables of lines and what they must give.
#include <gtest/gtest.h>

#include "sim/base_sim.h"
#include "sim/script.h"
#include "sim/skype_sim.h"

namespace {

using Words = std::vector<std::string>;

// Each case gives a line, whether SplitWords accepts it, and the words it must give. Quotes join
// blanks into one word and can sit inside a word ("a\"b c\"d" gives "ab cd"). A # that begins the
// first word makes the whole line a comment, even with an unclosed quote after it. Anywhere later,
// # is an ordinary character. An unclosed quote, or a control byte such as \x01, is an error.
TEST(SplitWords, BlanksQuotesAndComments) {
  // When ok is false, words is not compared; the case only needs an error text.
  struct Case {
    const char* line;
    bool ok;
    Words words;
  };
  const Case cases[] = {
      {"1 dial 5551234", true, {"1", "dial", "5551234"}},
      {"contact alice \"Alice Liddell\" online", true, {"contact", "alice", "Alice Liddell", "online"}},
      {"notify \"say \\\"hi\\\" \\\\ now\"", true, {"notify", "say \"hi\" \\ now"}},
      {"notify \"a \\n b\"", true, {"notify", "a \\n b"}},  // only \" and \\ are escapes
      {"\tshow\t ", true, {"show"}},
      {"1 dial #31# 5", true, {"1", "dial", "#31#", "5"}},  // # is a key after the first word
      {"   # a comment line", true, {}},
      {"", true, {}},
      {"a\"b c\"d", true, {"ab cd"}},
      {"notify \"\"", true, {"notify", ""}},
      {"#comment \"open", true, {}},
      {"contact \"Alice", false, {}},
      {"1 dial 12\x01", false, {}},
  };
  // The line is streamed into every failure message, so a failing case names itself among the many
  // in the table.
  for (const Case& c : cases) {
    Words words;
    std::string error;
    EXPECT_EQ(sim::SplitWords(c.line, words, error), c.ok) << c.line;
    // On failure the words are left unchecked, so nothing is asserted about what SplitWords leaves
    // in them after an error; the reason must not be empty.
    if (c.ok) {
      EXPECT_EQ(words, c.words) << c.line;
    } else {
      EXPECT_FALSE(error.empty()) << c.line;
    }
  }
}

// Accepted text is digits, optionally a point with one to three digits after it: no sign, no
// exponent, and digits on both sides of the point. The value is turned into milliseconds, so
// "1.25" gives 1250 and "0.001" gives 1. The range is 0 to 86400 seconds inclusive, so "86400"
// gives 86400000 while "86400.001" is refused.
TEST(ParseSeconds, WholeAndDecimalSecondsUpToADay) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ms;
  };
  const Case cases[] = {
      {"2", true, 2000},       {"0.5", true, 500},    {"1.25", true, 1250},     {"0.001", true, 1},
      {"0", true, 0},          {"86400", true, 86400000},                        {"86400.001", false, 0},
      {"86401", false, 0},     {"-1", false, 0},      {"+1", false, 0},         {"1.", false, 0},
      {".5", false, 0},        {"1.2345", false, 0},  {"1.-5", false, 0},       {"1e3", false, 0},
      {"", false, 0},          {"ten", false, 0},
  };
  for (const Case& c : cases) {
    // ms starts at 12345, so a success that never writes it fails the comparison. The failing
    // cases do not check ms, so whether a refused text leaves it untouched is not asserted.
    uint32_t ms = 12345;
    EXPECT_EQ(sim::ParseSeconds(c.text, ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

// Each case gives a line, the ParseResult, and, for kCommand, every field of the command. The
// table shows what parsing normalises: status words and property names are upper-cased, a missing
// display name is empty, and a missing status is OFFLINE. A voicemail without SECONDS lasts 10, an
// id word fills id, and a time fills ms in milliseconds. Command names match only as written, so
// "CALL-IN" is unknown.
TEST(SkypeCommands, LinesAndWhatTheyGive) {
  using K = sim::SkypeCommand::Kind;
  struct Case {
    const char* line;
    sim::ParseResult result;
    // These defaults let a short case state only what matters to it; for error cases the kind is
    // never checked, so kHelp there is only the default.
    K kind = K::kHelp;
    Words args = {};
    int32_t id = 0;
    uint32_t ms = 0;
    int duration = 0;
    const char* error = "";  // a part of the reason
  };
  const auto ok = sim::ParseResult::kCommand;
  const auto bad = sim::ParseResult::kError;
  // When contact's third word is not a status it is taken as the display name, and the status
  // falls back to OFFLINE. A word after that must then be a status. Ids must be positive and must
  // fit in 32 bits, so "end-call 0" and an eleven-digit id are errors, while "end-call" alone
  // gives id 0.
  const Case cases[] = {
      {"call-in alice.liddell", ok, K::kCallIn, {"alice.liddell"}},
      {"call-in +15551234 \"Pizza Place\"", ok, K::kCallIn, {"+15551234", "Pizza Place"}},
      {"call-in", bad, K::kHelp, {}, 0, 0, 0, "usage: call-in FROM"},
      {"contact alice \"Alice Liddell\" online", ok, K::kContact, {"alice", "Alice Liddell", "ONLINE"}},
      {"contact alice away", ok, K::kContact, {"alice", "", "AWAY"}},
      {"contact alice Alice", ok, K::kContact, {"alice", "Alice", "OFFLINE"}},
      {"contact alice Alice busy", bad, K::kHelp, {}, 0, 0, 0, "not an online status"},
      {"contact a,b", bad, K::kHelp, {}, 0, 0, 0, "not a Skype name"},
      {"status alice away", ok, K::kStatus, {"alice", "AWAY"}},
      {"status alice", bad, K::kHelp, {}, 0, 0, 0, "usage"},
      {"property alice city Oxford", ok, K::kProperty, {"alice", "CITY", "Oxford"}},
      {"voicemail bob 42", ok, K::kVoicemail, {"bob", "UNPLAYED"}, 0, 0, 42},
      {"voicemail bob 42 played", ok, K::kVoicemail, {"bob", "PLAYED"}, 0, 0, 42},
      {"voicemail bob", ok, K::kVoicemail, {"bob", "UNPLAYED"}, 0, 0, 10},
      {"voicemail bob 4000", bad, K::kHelp, {}, 0, 0, 0, "SECONDS"},
      {"voicemail-status 1002 played", ok, K::kVoicemailStatus, {"1002", "PLAYED"}, 1002},
      {"delete-voicemail x", bad, K::kHelp, {}, 0, 0, 0, "ID"},
      {"end-call 1001", ok, K::kEndCall, {"1001"}, 1001},
      {"end-call", ok, K::kEndCall, {}, 0},
      {"end-call 0", bad, K::kHelp, {}, 0, 0, 0, "ID"},
      {"end-call 99999999999", bad, K::kHelp, {}, 0, 0, 0, "ID"},
      {"call-status 1001 earlymedia", ok, K::kCallStatus, {"1001", "EARLYMEDIA"}, 1001},
      {"hang 10", ok, K::kHang, {"10"}, 0, 10000},
      {"wait 0.5", ok, K::kWait, {"0.5"}, 0, 500},
      {"wait soon", bad, K::kHelp, {}, 0, 0, 0, "SECONDS"},
      {"userstatus away", ok, K::kUserStatus, {"AWAY"}},
      {"userstatus \"away now\"", bad, K::kHelp, {}, 0, 0, 0, "one word"},
      {"ignore \"GET USER\"", ok, K::kIgnore, {"GET USER"}},
      {"ignore \"GET USER\" off", ok, K::kIgnore, {"GET USER", "off"}},
      {"ignore \"\"", bad, K::kHelp, {}, 0, 0, 0, "every command"},
      {"ignore GET on", bad, K::kHelp, {}, 0, 0, 0, "usage"},
      {"notify \"CALL 5 STATUS RINGING\"", ok, K::kNotify, {"CALL 5 STATUS RINGING"}},
      {"logout", ok, K::kLogout},
      {"logout now", bad, K::kHelp, {}, 0, 0, 0, "usage: logout"},
      {"# the day starts", sim::ParseResult::kEmpty},
      {"", sim::ParseResult::kEmpty},
      {"cal alice", bad, K::kHelp, {}, 0, 0, 0, "unknown command 'cal'"},
      {"CALL-IN alice", bad, K::kHelp, {}, 0, 0, 0, "unknown command"},
  };
  for (const Case& c : cases) {
    sim::SkypeCommand command;
    std::string error;
    // ASSERT ends the whole test at the first wrong result, since the field checks after it would
    // only add noise; the parser's error text is shown with the line.
    ASSERT_EQ(sim::ParseSkypeCommand(c.line, command, error), c.result) << c.line << ": " << error;
    // Only a fragment of the reason is required, so the wording around it can change without
    // breaking the table.
    if (c.result == bad) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
      continue;
    }
    // A kEmpty result (a blank line or a comment) fills no command, so there are no fields to
    // compare.
    if (c.result != ok) continue;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.args, c.args) << c.line;
    EXPECT_EQ(command.id, c.id) << c.line;
    EXPECT_EQ(command.ms, c.ms) << c.line;
    // Only voicemail sets duration, from its optional SECONDS word: "voicemail bob 42" gives 42,
    // while 4000 is refused with a reason naming SECONDS.
    EXPECT_EQ(command.duration, c.duration) << c.line;
  }
}

// Each access word must map to its AttachMode, and "refuse-access" gives the same mode as "access
// refuse". A mode word not in the list, such as "maybe", makes the whole line an error.
TEST(SkypeCommands, AccessModes) {
  struct Case {
    const char* line;
    sim::AttachMode mode;
  };
  const Case cases[] = {
      {"access allow", sim::AttachMode::kSuccess},
      {"access refuse", sim::AttachMode::kRefused},
      {"refuse-access", sim::AttachMode::kRefused},
      {"access ask-allow", sim::AttachMode::kPendingThenSuccess},
      {"access ask-refuse", sim::AttachMode::kPendingThenRefused},
      {"access unavailable", sim::AttachMode::kNotAvailable},
      {"access silent", sim::AttachMode::kSilent},
  };
  for (const Case& c : cases) {
    sim::SkypeCommand command;
    std::string error;
    ASSERT_EQ(sim::ParseSkypeCommand(c.line, command, error), sim::ParseResult::kCommand) << c.line;
    EXPECT_EQ(command.kind, sim::SkypeCommand::kAccess);
    EXPECT_EQ(command.mode, c.mode) << c.line;
  }
  sim::SkypeCommand command;
  std::string error;
  EXPECT_EQ(sim::ParseSkypeCommand("access maybe", command, error), sim::ParseResult::kError);
}

// kEmpty would fail here too, so the default account may hold no blank or comment lines; every
// entry must be a real command.
TEST(SkypeCommands, TheDefaultAccountIsMadeOfCommands) {
  for (const char* line : sim::DefaultAccount()) {
    sim::SkypeCommand command;
    std::string error;
    EXPECT_EQ(sim::ParseSkypeCommand(line, command, error), sim::ParseResult::kCommand) << line << ": " << error;
  }
}

// ParseBaseCommand is told there are 2 handsets, so a leading handset number must be 1 or 2, and
// the error names that range. show, unplug, plug, wait and quit need no handset number. A line
// that starts with a handset command and no number, such as "offhook", is an unknown command.
TEST(BaseCommands, LinesAndWhatTheyGive) {
  using K = sim::BaseCommand::Kind;
  struct Case {
    const char* line;
    sim::ParseResult result;
    K kind = K::kHelp;
    // handset, value, keys, bytes and ms are the command fields compared for kCommand cases; each
    // command kind fills only those it uses.
    uint8_t handset = 0;
    uint8_t value = 0;
    std::string keys = "";
    std::vector<uint8_t> bytes = {};
    uint32_t ms = 0;
    const char* error = "";
  };
  const auto ok = sim::ParseResult::kCommand;
  const auto bad = sim::ParseResult::kError;
  // Dial keys must be one word of at most 32 characters, so 33 digits are refused and a quoted
  // word with a blank is refused. reject without a cause gives 17, and cause 0 is refused. key
  // takes a single character and stores its character code. setstatus takes a name in any case, or
  // a number up to 6. feature takes hex bytes either spaced or run together, so an odd digit count
  // fails.
  const Case cases[] = {
      {"1 offhook", ok, K::kOffHook, 1},
      {"2 dial 5551234", ok, K::kDial, 2, 0, "5551234"},
      {"1 dial alice.liddell", ok, K::kDial, 1, 0, "alice.liddell"},
      {"1 dial *31#", ok, K::kDial, 1, 0, "*31#"},
      {"1 dial \"55 12\"", bad, K::kHelp, 0, 0, "", {}, 0, "keys are"},
      {"1 dial 123456789012345678901234567890123", bad, K::kHelp, 0, 0, "", {}, 0, "at most 32"},
      {"1 dial", bad, K::kHelp, 0, 0, "", {}, 0, "usage: N dial KEYS"},
      {"3 offhook", bad, K::kHelp, 0, 0, "", {}, 0, "no handset 3 (handsets 1 to 2)"},
      {"0 offhook", bad, K::kHelp, 0, 0, "", {}, 0, "no handset 0"},
      {"1x offhook", bad, K::kHelp, 0, 0, "", {}, 0, "no handset 1x"},
      {"1", bad, K::kHelp, 0, 0, "", {}, 0, "what does handset 1 do"},
      {"1 fly", bad, K::kHelp, 0, 0, "", {}, 0, "cannot 'fly'"},
      {"1 offhook now", bad, K::kHelp, 0, 0, "", {}, 0, "usage: N offhook"},
      {"2 talk", ok, K::kTalk, 2},
      {"1 recall", ok, K::kRecall, 1},
      {"1 onhook", ok, K::kOnHook, 1},
      {"1 reject", ok, K::kReject, 1, 17},
      {"1 reject 21", ok, K::kReject, 1, 21},
      {"1 reject 0", bad, K::kHelp, 0, 0, "", {}, 0, "CAUSE"},
      {"1 contacts", ok, K::kContacts, 1},
      {"1 next", ok, K::kNext, 1, 0},
      {"1 next 5", ok, K::kNext, 1, 5},
      {"1 key 5", ok, K::kKey, 1, '5'},
      {"1 key #", ok, K::kKey, 1, '#'},
      {"1 key 55", bad, K::kHelp, 0, 0, "", {}, 0, "KEY"},
      {"1 key a", bad, K::kHelp, 0, 0, "", {}, 0, "KEY"},
      {"1 voicemails", ok, K::kVoicemails, 1},
      {"1 status", ok, K::kStatus, 1},
      {"1 setstatus away", ok, K::kSetStatus, 1, 3},
      {"1 setstatus DND", ok, K::kSetStatus, 1, 5},
      {"1 setstatus 6", ok, K::kSetStatus, 1, 6},
      {"1 setstatus 9", bad, K::kHelp, 0, 0, "", {}, 0, "not a status"},
      {"1 version", ok, K::kVersion, 1},
      {"2 poll", ok, K::kPoll, 2},
      {"1 feature 9A 4C 00 00 00", ok, K::kFeature, 1, 0, "", {0x9A, 0x4C, 0, 0, 0}},
      {"1 feature 9a4c000000", ok, K::kFeature, 1, 0, "", {0x9A, 0x4C, 0, 0, 0}},
      {"1 feature 9A 4", bad, K::kHelp, 0, 0, "", {}, 0, "hex"},
      {"1 feature zz", bad, K::kHelp, 0, 0, "", {}, 0, "hex"},
      {"1 show", ok, K::kShow, 1},
      {"show", ok, K::kShow, 0},
      {"unplug", ok, K::kUnplug},
      {"plug", ok, K::kPlug},
      {"unplug now", bad, K::kHelp, 0, 0, "", {}, 0, "usage: unplug"},
      {"wait 2", ok, K::kWait, 0, 0, "", {}, 2000},
      {"wait", bad, K::kHelp, 0, 0, "", {}, 0, "usage: wait SECONDS"},
      {"offhook", bad, K::kHelp, 0, 0, "", {}, 0, "unknown command 'offhook'"},
      {"quit", ok, K::kQuit},
      {"  # handset 1 takes the line", sim::ParseResult::kEmpty},
  };
  for (const Case& c : cases) {
    sim::BaseCommand command;
    std::string error;
    // The 2 is the handset count that bounds the leading number in every case of the table.
    ASSERT_EQ(sim::ParseBaseCommand(c.line, 2, command, error), c.result) << c.line << ": " << error;
    if (c.result == bad) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
      continue;
    }
    if (c.result != ok) continue;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    EXPECT_EQ(command.handset, c.handset) << c.line;
    EXPECT_EQ(command.value, c.value) << c.line;
    EXPECT_EQ(command.keys, c.keys) << c.line;
    EXPECT_EQ(command.bytes, c.bytes) << c.line;
    EXPECT_EQ(command.ms, c.ms) << c.line;
  }
}

// Sixty " 00" words make a 60-byte feature, the most a command accepts; one more byte makes the
// line an error.
TEST(BaseCommands, FeatureBytesAreLimitedToWhatAMessageCarries) {
  std::string line = "1 feature";
  for (int i = 0; i < 60; ++i) line += " 00";
  sim::BaseCommand command;
  std::string error;
  EXPECT_EQ(sim::ParseBaseCommand(line, 2, command, error), sim::ParseResult::kCommand);
  EXPECT_EQ(command.bytes.size(), 60u);
  // The command filled by the accepted line is reused here; only the result of the longer line is
  // checked, not what it leaves in command.
  EXPECT_EQ(sim::ParseBaseCommand(line + " 00", 2, command, error), sim::ParseResult::kError);
}

}  // namespace
