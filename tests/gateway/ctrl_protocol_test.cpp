// What comes from baresip's control port: netstrings cut from a stream in
// any pieces, flat JSON objects, and the commands written back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/ctrl_protocol.h"

namespace {

using gateway::JsonObject;
using gateway::JsonValue;
using gateway::NetstringReader;

// Every piece goes to the same reader, so a netstring split across pieces is joined. Feed is
// evaluated before `&& intact`, so every piece is still fed after a failure, while an earlier
// false is never overwritten by a later true.
std::vector<std::string> FeedAll(NetstringReader& reader, const std::vector<std::string>& pieces, bool& intact) {
  std::vector<std::string> out;
  intact = true;
  for (const std::string& piece : pieces)
    intact = reader.Feed({reinterpret_cast<const uint8_t*>(piece.data()), piece.size()},
                         [&](std::string_view m) { out.emplace_back(m); }) && intact;
  return out;
}

// One stream case: the pieces fed in order, the messages expected out, and whether every Feed call
// should succeed.
struct StreamCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> messages;
  bool intact;
};

class Netstrings : public ::testing::TestWithParam<StreamCase> {};

// Three views must agree: the messages collected, the combined Feed result, and broken(), which
// must be set exactly when the case is not intact.
TEST_P(Netstrings, Cut) {
  NetstringReader reader;
  bool intact = false;
  EXPECT_EQ(FeedAll(reader, GetParam().pieces, intact), GetParam().messages);
  EXPECT_EQ(intact, GetParam().intact);
  EXPECT_EQ(reader.broken(), !GetParam().intact);
}

// A payload of exactly kMaxMessage bytes. "Longest" must accept it, while "TooLong" announces one
// byte more and must fail at the colon, before any payload has arrived.
const std::string kMax(NetstringReader::kMaxMessage, 'x');

// "LengthStillComing" shows that a partial length is neither a message nor an error.
// "LeadingZeros" accepts "003", but "EndlessZeros" shows that a long run of zeros with no colon
// breaks the reader. "GoodThenBroken" keeps the message completed before the bad byte, and
// "NothingAfterBroken" shows that valid input after a break yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Netstrings,
    ::testing::Values(
        StreamCase{"Two", {"3:abc,2:de,"}, {"abc", "de"}, true},
        StreamCase{"ByteByByte", {"7", ":", "{", "\"", "a", "\"", ":", "1", "}", ","}, {"{\"a\":1}"}, true},
        StreamCase{"Empty", {"0:,"}, {""}, true},
        StreamCase{"LengthStillComing", {"12"}, {}, true},
        StreamCase{"LeadingZeros", {"003:abc,"}, {"abc"}, true},
        StreamCase{"Longest", {std::to_string(kMax.size()) + ":" + kMax + ","}, {kMax}, true},
        StreamCase{"TooLong", {std::to_string(kMax.size() + 1) + ":"}, {}, false},
        StreamCase{"EndlessZeros", {std::string(64, '0')}, {}, false},
        StreamCase{"NoDigits", {":abc,"}, {}, false},
        StreamCase{"NotADigit", {"3x:abc,"}, {}, false},
        StreamCase{"NoComma", {"3:abc;4:abcd,"}, {}, false},
        StreamCase{"GoodThenBroken", {"1:a,", "1:bX"}, {"a"}, false},
        StreamCase{"NothingAfterBroken", {"1:aX", "1:b,"}, {}, false}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

// A reader broken by a single non-digit reads a fresh netstring again after Reset.
TEST(Netstrings, ResetStartsOver) {
  NetstringReader reader;
  bool intact = true;
  FeedAll(reader, {"x"}, intact);
  EXPECT_TRUE(reader.broken());
  reader.Reset();
  EXPECT_EQ(FeedAll(reader, {"2:ok,"}, intact), std::vector<std::string>{"ok"});
}

// Netstring writes the payload's byte length, a colon, the payload and a comma; the 7-byte object
// here gives "7:" plus the object plus ",".
TEST(Netstrings, Written) { EXPECT_EQ(gateway::Netstring("{\"a\":1}"), "7:{\"a\":1},"); }

// When `parses` is true, `key` names the one member checked, and `kind` and `value` are its
// expected kind and decoded text.
struct JsonCase {
  const char* name;
  std::string text;
  bool parses;
  const char* key;       // a member to look at
  JsonValue::Kind kind;
  std::string value;
};

class Json : public ::testing::TestWithParam<JsonCase> {};

// A failed Parse must leave no members behind. The ASSERT stops the test on an unexpected parse
// result, so the lookup below runs only on text that parsed as expected.
TEST_P(Json, Reads) {
  JsonObject object;
  ASSERT_EQ(object.Parse(GetParam().text), GetParam().parses);
  if (!GetParam().parses) {
    EXPECT_TRUE(object.members().empty());
    return;
  }
  const auto it = object.members().find(GetParam().key);
  ASSERT_NE(it, object.members().end());
  EXPECT_EQ(it->second.kind, GetParam().kind);
  EXPECT_EQ(it->second.text, GetParam().value);
}

// A number keeps its source text, such as "-12.5e3". Booleans and nested values carry empty text.
// "NestedSkipped" shows that a "]" inside a nested string does not end the nesting. A repeated key
// keeps its first value. Nesting 30 levels deep parses, while 40 levels fails the whole object.
// Valid UTF-8 is kept byte for byte, while invalid bytes and a lone surrogate each become the same
// replacement bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Json,
    ::testing::Values(
        JsonCase{"Event",
                 R"({"event":true,"type":"CALL_INCOMING","class":"call","peerdisplayname":"Alice Liddell","id":"1-13659@127.0.0.1"})",
                 true, "peerdisplayname", JsonValue::kString, "Alice Liddell"},
        JsonCase{"Escapes", R"( {"data":"\n--- Help ---\n  \/about\t\"x\"\\"} )", true, "data", JsonValue::kString,
                 "\n--- Help ---\n  /about\t\"x\"\\"},
        JsonCase{"Unicode", R"({"n":"\u00e9\u001B[32m"})", true, "n", JsonValue::kString, "\xC3\xA9\x1B[32m"},
        JsonCase{"SurrogatePair", R"({"n":"\ud83d\ude00"})", true, "n", JsonValue::kString, "\xF0\x9F\x98\x80"},
        JsonCase{"LoneSurrogate", R"({"n":"\ud83d!"})", true, "n", JsonValue::kString, "\xEF\xBF\xBD!"},
        JsonCase{"BytesNotUtf8", "{\"n\":\"Al\xE9ne\xC0\"}", true, "n", JsonValue::kString,
                 "Al\xEF\xBF\xBDne\xEF\xBF\xBD"},
        JsonCase{"Utf8Kept", "{\"n\":\"Zo\xC3\xAB\"}", true, "n", JsonValue::kString, "Zo\xC3\xAB"},
        JsonCase{"Number", R"({"token":-12.5e3})", true, "token", JsonValue::kNumber, "-12.5e3"},
        JsonCase{"False", R"({"ok":false})", true, "ok", JsonValue::kFalse, ""},
        JsonCase{"NestedSkipped", R"({"x":{"y":[1,{"z":"]"}]},"ok":true})", true, "ok", JsonValue::kTrue, ""},
        JsonCase{"NestedKept", R"({"x":[1,2]})", true, "x", JsonValue::kNested, ""},
        JsonCase{"FirstOfTwice", R"({"id":"a","id":"b"})", true, "id", JsonValue::kString, "a"},
        JsonCase{"NotAnObject", R"(["a"])", false, "", JsonValue::kNull, ""},
        JsonCase{"TrailingText", R"({"a":1} x)", false, "", JsonValue::kNull, ""},
        JsonCase{"OpenString", R"({"a":"b)", false, "", JsonValue::kNull, ""},
        JsonCase{"RawControl", "{\"a\":\"b\nc\"}", false, "", JsonValue::kNull, ""},
        JsonCase{"BadEscape", R"({"a":"\q"})", false, "", JsonValue::kNull, ""},
        JsonCase{"ShortUnicode", R"({"a":"\u12"})", false, "", JsonValue::kNull, ""},
        JsonCase{"BadNumber", R"({"a":01})", false, "", JsonValue::kNull, ""},
        JsonCase{"Unbalanced", R"({"a":[1,2})", false, "", JsonValue::kNull, ""},
        JsonCase{"TooDeep", "{\"a\":" + std::string(40, '[') + std::string(40, ']') + "}", false, "",
                 JsonValue::kNull, ""},
        JsonCase{"DeepEnough", "{\"a\":" + std::string(30, '[') + std::string(30, ']') + "}", true, "a",
                 JsonValue::kNested, ""}),
    [](const ::testing::TestParamInfo<JsonCase>& p) { return std::string(p.param.name); });

// An empty object is no message of ctrl_tcp; it parses, and has nothing.
TEST(Json, EmptyObjectHasNoMembers) {
  JsonObject object;
  EXPECT_TRUE(object.Parse(" { } "));
  EXPECT_TRUE(object.members().empty());
  // A missing member reads as an empty string from String and as false from True.
  EXPECT_EQ(object.String("type"), "");
  EXPECT_FALSE(object.True("event"));
}

TEST(Json, StringOfOtherKindIsEmpty) {
  JsonObject object;
  // String gives "" for a number member, and True is false for the string "true": only a JSON true
  // counts.
  ASSERT_TRUE(object.Parse(R"({"token":7,"ok":"true","response":true})"));
  EXPECT_EQ(object.String("token"), "");
  EXPECT_FALSE(object.True("ok"));
  EXPECT_TRUE(object.True("response"));
}

TEST(Commands, ParamsAndTokenAreStringsAndEscaped) {
  // Members come out in the order command, params, token, all as strings, and "hangup" shows that
  // an empty params is left out entirely.
  EXPECT_EQ(gateway::CommandJson("dial", "sip:5551234@example.net", "k1"),
            R"({"command":"dial","params":"sip:5551234@example.net","token":"k1"})");
  EXPECT_EQ(gateway::CommandJson("hangup", "", "k22"), R"({"command":"hangup","token":"k22"})");
  EXPECT_EQ(gateway::CommandJson("x", "a\"b\\c\n\x01\xFF\xC3\xA9", "7"),
            "{\"command\":\"x\",\"params\":\"a\\\"b\\\\c\\u000a\\u0001\xEF\xBF\xBD\xC3\xA9\",\"token\":\"7\"}");
  // What is written reads back as it was.
  JsonObject object;
  // A round trip: the tab that CommandJson escapes is decoded back by Parse.
  ASSERT_TRUE(object.Parse(gateway::CommandJson("sndcode", "#\t", "k9")));
  EXPECT_EQ(object.String("params"), "#\t");
}

}  // namespace
