// Feature requests from a handset: lists, search, details, voicemail
// actions, status, version, and the answers while Skype cannot serve them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handset/requests.h"
#include "os/clock.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"
#include "tests/calls/calls_fixture.h"

namespace {

using kt_test::CallsTest;
using kt_test::EniCalls;
using kt_test::Lines;
using Bytes = std::vector<uint8_t>;

// Every request comes from this handset, and Replies checks that each answer goes back to it.
constexpr uint8_t kHandset = 2;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Zero-fills the text to a fixed field width; resize also cuts text longer than size.
Bytes Padded(const std::string& text, size_t size) {
  Bytes out = Text(text);
  out.resize(size, 0);
  return out;
}

// The answer expected whenever a request cannot be served now: length 2, then 0x9A and 0x01.
const Bytes kNotAvailable = {2, 0x9A, 0x01};

class FeatureTest : public CallsTest {
 protected:
  FeatureTest() {
    // Starts each test from reset client state, online, with a version of 2 or later and a fixed
    // wall-clock time at noon UTC.
    ResetSkypeClient();
    SkypeStatus().connStatus = cnOnline;
    SkypeStatus().userStatus = osOnline;
    std::strcpy(SkypeStatus().version, "2.5.0.130");
    platform.clock.SetUnixNow(Utc(2026, 1, 15, 12, 0));
    // Skype answers the snapshot command and every profile query it knows.
    skype.reply = [this](const std::string& command) -> std::vector<std::string> {
      // Explicit answers take precedence, so a test can replace even the snapshot reply or make
      // Skype silent with an empty list.
      if (auto it = answers.find(command); it != answers.end()) return it->second;
      if (command == "#copylist GET SKYPEVERSION") return {std::string("#copylist SKYPEVERSION ") + skypeVersion};
      const std::string user = "GET USER ";
      // Any other profile query is echoed with an empty value, so properties not given in answers
      // read as empty.
      if (command.rfind(user, 0) == 0) return {"USER " + command.substr(user.size()) + " "};
      return {};
    };
  }
  // Resets again so that no client state carries over into the next test.
  ~FeatureTest() override { ResetSkypeClient(); }

  // Fields not set here keep their CalendarTime defaults before the conversion.
  static int64_t Utc(int year, int month, int day, int hour, int minute) {
    os::CalendarTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    return os::CalendarToUnix(t);
  }

  // Sends [n][0x9A][bytes...] from the handset in a block of exactly n + 1
  // bytes and returns what went back to it, one message each.
  std::vector<Bytes> Ask(const Bytes& bytes) {
    // The length byte counts the marker and the bytes, so {'L', 0, 0, 0} goes out as {5, 0x9A,
    // 'L', 0, 0, 0}.
    Bytes payload = bytes;
    payload.insert(payload.begin(), 0x9A);
    payload.insert(payload.begin(), static_cast<uint8_t>(payload.size()));
    return AskRaw(payload);
  }
  std::vector<Bytes> AskRaw(const Bytes& payload) {
    // Clearing first leaves only this request's calls to parse.
    Clear();
    // The heap block is exactly the payload's size, so a read past its end falls outside the
    // allocation, where a memory checker can report it.
    auto* block = static_cast<uint8_t*>(std::malloc(payload.size()));
    std::memcpy(block, payload.data(), payload.size());
    HandleFeatureRequest(kHandset, block);
    std::free(block);
    return Replies();
  }

  // Every INFO_ind with info type 'C' to the handset; timers aside, any
  // other primitive fails the test.
  std::vector<Bytes> Replies() const {
    std::vector<Bytes> out;
    // Each recorded call reads as name, handset, info type, then hex bytes; timer lines are
    // skipped.
    for (const std::string& line : EniCalls()) {
      if (line.rfind("Timer ", 0) == 0) continue;
      std::istringstream in(line);
      std::string name, type;
      int handset = 0;
      in >> name >> handset >> type;
      EXPECT_EQ(name, "INFO_ind") << line;
      EXPECT_EQ(handset, kHandset) << line;
      EXPECT_EQ(type, "C") << line;
      Bytes bytes;
      std::string hex;
      while (in >> hex) bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
      out.push_back(bytes);
    }
    return out;
  }

  // Contacts in the live list, each with a display name, then a snapshot.
  static void Contacts(const std::vector<std::pair<std::string, uint8_t>>& contacts, bool snapshot = true) {
    for (const auto& [name, status] : contacts) {
      // The handle is the lowercased name, as "Alice" becomes "alice", and the display name keeps
      // the given case.
      const std::string handle = Lower(name);
      ContactAdd(handle.c_str(), status);
      ContactSetDisplayName(handle.c_str(), name.c_str());
    }
    // With the snapshot taken here, list requests other than an opening one see these contacts
    // without asking Skype.
    if (snapshot) SnapshotTake();
  }
  static std::string Lower(std::string text) {
    // The cast to unsigned char keeps tolower defined for bytes above 0x7F.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  // The display names of list entries, with their index and count.
  static std::vector<std::string> Entries(const std::vector<Bytes>& replies) {
    std::vector<std::string> out;
    for (const Bytes& r : replies) {
      if (r.size() < 22) {
        out.push_back("?");
        continue;
      }
      const std::string name(reinterpret_cast<const char*>(&r[7]), strnlen(reinterpret_cast<const char*>(&r[7]), 14));
      out.push_back(std::string(1, static_cast<char>(r[2])) + std::to_string(r[3] << 8 | r[4]) + "/" +
                    std::to_string(r[5] << 8 | r[6]) + " " + name);
    }
    return out;
  }

  // Text of the snapshot command's reply; tests can change it to act as another Skype version.
  std::string skypeVersion = "2.5.0.130";
  // Replies by exact command; an empty vector means Skype stays silent.
  std::map<std::string, std::vector<std::string>> answers;
};

// ---- contact list ----

TEST_F(FeatureTest, OpeningTheListTakesASnapshotThatHoldsWhileTheLiveListMoves) {
  // No snapshot exists yet, so opening the list asks Skype once. Count 0 shows two entries, and
  // the offline Carl still counts toward the total of 3.
  Contacts({{"Alice", osOnline}, {"Bob", osAway}, {"Carl", osOffline}}, false);
  EXPECT_EQ(Entries(Ask({'L', 0, 0, 0})), (Lines{"L0/3 Alice", "L1/3 Bob"}));
  EXPECT_EQ(skype.commands, (Lines{"#copylist GET SKYPEVERSION"}));

  // The live list now gains Aaron and loses Bob, but paging keeps reading the snapshot taken at
  // opening, with Bob and without Aaron, and sends nothing to Skype.
  Contacts({{"Aaron", osOnline}}, false);
  ContactRemove("bob");
  // From index 2 with count 5, only one entry remains in the three-entry snapshot.
  EXPECT_EQ(Entries(Ask({'L', 0, 2, 5})), (Lines{"L2/3 Carl"}));
  EXPECT_EQ(Entries(Ask({'L', 0, 0, 3})), (Lines{"L0/3 Alice", "L1/3 Bob", "L2/3 Carl"}));
  EXPECT_TRUE(skype.commands.empty());

  // Opening the list again shows the list as it is now.
  EXPECT_EQ(Entries(Ask({'L', 0, 0, 0})), (Lines{"L0/3 Aaron", "L1/3 Alice"}));
}

// With Skype silent, the request waits at least 4000 ms of fake time, then takes the snapshot
// locally and clears the wait flag.
TEST_F(FeatureTest, WithoutSkypesAnswerTheSnapshotIsTakenHere) {
  Contacts({{"Alice", osOnline}}, false);
  skypeVersion.clear();
  answers["#copylist GET SKYPEVERSION"] = {};  // silent
  const uint64_t before = platform.clock.now();
  EXPECT_EQ(Entries(Ask({'L', 0, 0, 0})), (Lines{"L0/1 Alice"}));
  EXPECT_GE(platform.clock.now() - before, 4000u);
  EXPECT_EQ(Awaited().snapshotAwaited, 0);

  Contacts({{"Bob", osOnline}}, false);
  // An error reply ends the wait at once, well under 100 ms, and the snapshot is still taken here.
  answers["#copylist GET SKYPEVERSION"] = {"ERROR 7 GET: invalid WHAT"};
  const uint64_t start = platform.clock.now();
  EXPECT_EQ(Entries(Ask({'L', 0, 0, 0})), (Lines{"L0/2 Alice", "L1/2 Bob"}));
  EXPECT_LT(platform.clock.now() - start, 100u);
  EXPECT_EQ(Awaited().snapshotAwaited, 0);
}

// Counts past the end are cut, a start at or past the end gives nothing, and no case sends a
// command because the snapshot already exists.
TEST_F(FeatureTest, PagesOfTheContactList) {
  Contacts({{"A0", 0}, {"A1", 0}, {"A2", 0}, {"A3", 0}, {"A4", 0}, {"A5", 0}, {"A6", 0}, {"A7", 0}, {"A8", 0}, {"A9", 0}});
  struct Case {
    uint16_t start;
    uint8_t count;
    Lines expected;
  };
  const Case cases[] = {
      {5, 0, {"L5/10 A5", "L6/10 A6"}},  // count 0 means 2, and no refresh
      {8, 5, {"L8/10 A8", "L9/10 A9"}},
      {9, 1, {"L9/10 A9"}},
      {10, 1, {}},
      {10, 0, {}},
      {0xFFFF, 255, {}},
      {0, 255, {"L0/10 A0", "L1/10 A1", "L2/10 A2", "L3/10 A3", "L4/10 A4", "L5/10 A5", "L6/10 A6", "L7/10 A7",
                "L8/10 A8", "L9/10 A9"}},
  };
  for (const Case& c : cases) {
    // The start index goes out big-endian in two bytes, so 0xFFFF becomes FF FF.
    EXPECT_EQ(Entries(Ask({'L', static_cast<uint8_t>(c.start >> 8), static_cast<uint8_t>(c.start), c.count})),
              c.expected)
        << c.start << "+" << int{c.count};
    EXPECT_TRUE(skype.commands.empty());
  }
}

// An empty list still answers an opening with an entry-less reply holding index 0 and count 0, but
// a non-zero count gets no reply at all.
TEST_F(FeatureTest, AnEmptyContactListAnswersOnlyWhenTheCountIsZero) {
  const Bytes empty = {6, 0x9A, 'L', 0, 0, 0, 0};
  EXPECT_EQ(Ask({'L', 0, 0, 0}), std::vector<Bytes>{empty});
  EXPECT_EQ(skype.commands, (Lines{"#copylist GET SKYPEVERSION"}));
  EXPECT_EQ(Ask({'L', 0, 0, 3}), std::vector<Bytes>{});
  EXPECT_EQ(Ask({'L', 0, 4, 0}), std::vector<Bytes>{empty});
}

// ---- voicemail list ----

TEST_F(FeatureTest, PagesOfTheVoicemailList) {
  // Unlike the contact list, an empty voicemail list answers even a non-zero count, here count 1
  // at index 3.
  EXPECT_EQ(Ask({'H', 0, 3, 1}), (std::vector<Bytes>{{6, 0x9A, 'H', 0, 0, 0, 0}}));
  for (int32_t id : {11, 12, 13}) {
    VoicemailAdd(id, true);
    VoicemailSetPartnerHandle(id, ("caller" + std::to_string(id)).c_str());
  }
  VoicemailSetPartnerName(12, "Zoë");
  // The expected entry carries index, count 3, the id's last byte and a flag byte of 0 for these
  // voicemails as added.
  const auto entry = [](uint8_t index, uint8_t id, const Bytes& name) {
    return Join({{static_cast<uint8_t>(11 + name.size()), 0x9A, 'H', 0, index, 0, 3, 0, 0, 0, id, 0}, name});
  };
  // Voicemail 12's partner name replaces its handle, and its last letter comes out as the single
  // byte 0x8F.
  EXPECT_EQ(Ask({'H', 0, 0, 0}), (std::vector<Bytes>{entry(0, 11, Text("caller11")), entry(1, 12, {'Z', 'o', 0x8F})}));
  EXPECT_EQ(Ask({'H', 0, 1, 9}), (std::vector<Bytes>{entry(1, 12, {'Z', 'o', 0x8F}), entry(2, 13, Text("caller13"))}));
  EXPECT_EQ(Ask({'H', 0, 3, 1}), std::vector<Bytes>{});
}

// ---- keypad search ----

TEST_F(FeatureTest, KeypadSearchTriesTheKeysNextLetters) {
  // Expected answers: the first entry starting with a later letter on the key, wrapping round to
  // the key's first letter, then the entry after it and the entry before it when they exist. For
  // '2' after 'a', Bert comes first, then Carol and Amy.
  Contacts({{"Adam", 0}, {"Amy", 0}, {"Bert", 0}, {"Carol", 0}, {"Dora", 0}, {"Pete", 0}, {"Quinn", 0}, {"Sam", 0}});
  struct Case {
    uint8_t key, letter;
    Lines expected;
  };
  const Lines none = {};
  const Case cases[] = {
      {'2', 'c', {"N0/8 Adam", "N1/8 Amy"}},  // tries a, then b, never c
      {'2', 'a', {"N2/8 Bert", "N3/8 Carol", "N1/8 Amy"}},
      {'2', 'A', {"N2/8 Bert", "N3/8 Carol", "N1/8 Amy"}},
      {'2', 'b', {"N3/8 Carol", "N4/8 Dora", "N2/8 Bert"}},
      {'2', 0, {"N0/8 Adam", "N1/8 Amy"}},
      {'7', 'x', {"N5/8 Pete", "N6/8 Quinn", "N4/8 Dora"}},  // not on the key: from p
      {'7', 'p', {"N6/8 Quinn", "N7/8 Sam", "N5/8 Pete"}},
      {'7', 'q', {"N7/8 Sam", "N6/8 Quinn"}},  // r has none; s is the last entry
      {'3', 'e', {"N4/8 Dora", "N5/8 Pete", "N3/8 Carol"}},
      {'3', 'd', none},  // e and f have none; d itself is not tried again
      {'9', 'w', none},
  };
  for (const Case& c : cases) {
    const std::vector<Bytes> replies = Ask({'N', c.key, c.letter});
    // Finding nothing gives a four-byte reply with FF FF where an index would be.
    if (c.expected.empty()) EXPECT_EQ(replies, (std::vector<Bytes>{{4, 0x9A, 'N', 0xFF, 0xFF}})) << c.key << c.letter;
    else EXPECT_EQ(Entries(replies), c.expected) << c.key << c.letter;
  }
}

TEST_F(FeatureTest, KeypadSearchWithAKeyThatHasNoLettersFindsNothing) {
  Contacts({{"Adam", 0}, {"Bert", 0}});
  // Keys with no letters, including '0', '1', punctuation, a lowercase letter and the bytes 0x00
  // and 0xFF, all find nothing.
  for (uint8_t key : Bytes{'0', '1', '*', '#', ':', '/', 'a', 0x00, 0xFF})
    EXPECT_EQ(Ask({'N', key, 'a'}), (std::vector<Bytes>{{4, 0x9A, 'N', 0xFF, 0xFF}})) << int{key};
}

TEST_F(FeatureTest, KeypadSearchInAOneEntryList) {
  Contacts({{"Adam", 0}});
  // A one-entry list has no neighbours, so only Adam comes back.
  EXPECT_EQ(Entries(Ask({'N', '2', 'x'})), (Lines{"N0/1 Adam"}));
  // The search reads the snapshot: once it is cleared, the live Adam is no longer found.
  SnapshotClear();
  EXPECT_EQ(Ask({'N', '2', 'x'}), (std::vector<Bytes>{{4, 0x9A, 'N', 0xFF, 0xFF}}));
}

// ---- contact details ----

class DetailsTest : public FeatureTest {
 protected:
  DetailsTest() {
    // Only anna has profile answers; other handles get the empty echo from the base fixture.
    Contacts({{"Aaron", osOnline}, {"Anna", osAway}});
    const std::map<std::string, std::string> profile = {
        {"RUDIR_HOME", "+44 (20) 7946-0000"}, {"RUDIR_OFFICE", "0044#*"}, {"RUDIR_MOBILE", ""},
        {"BIRTHDAY", "19750321"},             {"SEX", "FEMALE"},          {"LANGUAGE", "English"},
        {"CITY", "London"},                   {"PROVINCE", ""},           {"COUNTRY", "United Kingdom"},
        {"TIMEZONE", "90000"},  // a day of bias, then UTC + 1
    };
    for (const auto& [property, value] : profile)
      answers["GET USER anna " + property] = {"USER anna " + property + " " + value};
  }

  // The property queries in the order they are expected, with TIMEZONE last and only when the
  // Skype version gives it.
  static Lines Queries(const std::string& handle, bool timezone) {
    Lines out;
    for (const char* p : {"RUDIR_HOME", "RUDIR_OFFICE", "RUDIR_MOBILE", "BIRTHDAY", "SEX", "LANGUAGE", "CITY",
                          "PROVINCE", "COUNTRY"})
      out.push_back("GET USER " + handle + " " + p);
    if (timezone) out.push_back("GET USER " + handle + " TIMEZONE");
    return out;
  }

  // Page 0 holds 53 bytes after the length byte: 0x9A, 'M', the request's index, page 0, the
  // handle padded to 32, the language padded to 10, the birthday digits two to a byte, a sex byte,
  // and the contact's status last.
  static Bytes ProfileReply(uint8_t hi, uint8_t lo, uint8_t status) {
    return Join({{53, 0x9A, 'M', hi, lo, 0}, Padded("anna", 32), Padded("English", 10), {0x19, 0x75, 0x03, 0x21, 2, status}});
  }
};

TEST_F(DetailsTest, ThreePagesOfAContact) {
  // Only page 0 queries Skype; the pages after it are served from what it fetched.
  EXPECT_EQ(Ask({'M', 0, 1, 0}), std::vector<Bytes>{ProfileReply(0, 1, osAway)});
  EXPECT_EQ(skype.commands, Queries("anna", true));

  // Page 1 holds the three numbers packed as by PackDigits. The home number's spaces, sign and
  // brackets do not appear, only its twelve digits, and the empty mobile number is all fillers.
  EXPECT_EQ(Ask({'M', 0, 1, 1}),
            (std::vector<Bytes>{Join({{35, 0x9A, 'M', 0, 1, 1},
                                      {0x44, 0x20, 0x79, 0x46, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA},
                                      {0x00, 0x44, 0xBC, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
                                      Bytes(10, 0xAA)})}));
  // Skype 2 and later give the offset; 12:00 UTC shows 13:00.
  EXPECT_EQ(Ask({'M', 0, 1, 2}),
            (std::vector<Bytes>{Join({{47, 0x9A, 'M', 0, 1, 2}, Padded("London,United Kingdom", 40), {13, 0}})}));
  EXPECT_TRUE(skype.commands.empty());
  // There is no page after 2, so that request gets no reply.
  EXPECT_EQ(Ask({'M', 0, 1, 3}), std::vector<Bytes>{});
}

TEST_F(DetailsTest, OlderSkypeHasNoTimeZoneSoTheCityGivesTheTime) {
  // With a version below 2 the TIMEZONE query is left out, and the shown time comes from the city
  // instead.
  std::strcpy(SkypeStatus().version, "1.4.0.84");
  skypeVersion = "1.4.0.84";
  platform.clock.SetUnixNow(Utc(2026, 7, 15, 12, 0));
  // The PC clock runs five hours behind UTC, so 12:00 UTC is 7:00 on the PC, the hour expected for
  // an unknown city.
  platform.clock.SetZoneOffsetMinutes(-300);
  EXPECT_EQ(Ask({'M', 0, 1, 0}), std::vector<Bytes>{ProfileReply(0, 1, osAway)});
  EXPECT_EQ(skype.commands, Queries("anna", false));
  const std::vector<Bytes> page = Ask({'M', 0, 1, 2});
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(Bytes(page[0].end() - 2, page[0].end()), (Bytes{13, 0}));  // London in summer

  // A city not in the table: the PC's own time.
  answers["GET USER anna CITY"] = {"USER anna CITY Atlantis"};
  // Page 0 is asked again so that the new city is fetched before page 2 reads it.
  Ask({'M', 0, 1, 0});
  const std::vector<Bytes> elsewhere = Ask({'M', 0, 1, 2});
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(Bytes(elsewhere[0].end() - 2, elsewhere[0].end()), (Bytes{7, 0}));
}

TEST_F(DetailsTest, FoundByHandleOrByIndex) {
  const struct {
    Bytes request;
    bool found;
  } cases[] = {
      {Join({{'M', 0x12, 0x34, 0}, Text("ANNA")}), true},  // the handle wins over the index
      {Join({{'M', 0x12, 0x34, 0}, Text("anna"), {0, 0, 0}}), true},
      {Join({{'M', 0, 1, 0}, Text("annabel")}), false},
      {Join({{'M', 0, 1, 0}, Bytes(127, 'x')}), false},
      {{'M', 0, 2, 0}, false},
      {{'M', 0xFF, 0xFF, 0}, false},
  };
  for (const auto& c : cases) {
    const std::vector<Bytes> replies = Ask(c.request);
    if (c.found) {
      // The reply echoes the request's index bytes, such as 0x12 0x34, even when the handle found
      // the contact.
      EXPECT_EQ(replies, std::vector<Bytes>{ProfileReply(c.request[1], c.request[2], osAway)});
      EXPECT_EQ(skype.commands, Queries("anna", true));
    } else {
      // Not found: no reply and no queries to Skype.
      EXPECT_TRUE(replies.empty());
      EXPECT_TRUE(skype.commands.empty());
    }
  }
}

TEST_F(DetailsTest, ALogOutWhileSkypeAnswersStillGivesTheContactsPage) {
  // The answer to the SEX query reports a logout, so the snapshot is cleared and the fifth query
  // is the last one sent.
  answers["GET USER anna SEX"] = {"CONNSTATUS LOGGEDOUT"};
  const std::vector<Bytes> replies = Ask({'M', 0, 1, 0});
  EXPECT_EQ(Snapshot().count, 0);
  EXPECT_EQ(skype.commands.size(), 5u);  // nothing more once Skype is gone
  ASSERT_EQ(replies.size(), 1u);
  // The reply still starts with the contact's header and handle, and its final byte at index 53
  // still holds the contact's status.
  EXPECT_EQ(Bytes(replies[0].begin(), replies[0].begin() + 10), Join({{53, 0x9A, 'M', 0, 1, 0}, Text("anna")}));
  EXPECT_EQ(replies[0][53], osAway);
}

// ---- voicemail actions ----

TEST_F(FeatureTest, VoicemailDetailsDeleteAndClear) {
  // With the PC one hour ahead of UTC, the 07:30 UTC timestamp shows as 8:30, and the 300 s
  // duration comes out as 0x01 0x2C.
  platform.clock.SetZoneOffsetMinutes(60);
  VoicemailAdd(77, false);
  VoicemailSetPartnerHandle(77, "ann.b");
  VoicemailSetTimestamp(77, static_cast<uint32_t>(Utc(2026, 12, 9, 7, 30)));
  VoicemailSetDuration(77, 300);
  // Each reply echoes the request: 0x9A, 'I', index bytes 0 and 4, the four id bytes, then the
  // action.
  const auto head = [](uint8_t id, uint8_t action) { return Bytes{0x9A, 'I', 0, 4, 0, 0, 0, id, action}; };
  // Actions 0 and 1 give the details; an unknown id gives a result byte of 1; action 7 sends the
  // delete even for an unknown id; action 8 clears the history; any other action gets no reply.
  const struct {
    uint8_t id, action;
    std::vector<Bytes> replies;
    Lines commands;
  } cases[] = {
      {77, 0, {Join({{21}, head(77, 0), {0, 12, 9, 8, 30, 0x01, 0x2C}, Text("ann.b")})}, {}},
      {77, 1, {Join({{21}, head(77, 1), {0, 12, 9, 8, 30, 0x01, 0x2C}, Text("ann.b")})}, {}},
      {78, 0, {Join({{10}, head(78, 0), {1}})}, {}},
      {78, 7, {Join({{10}, head(78, 7), {0}})}, {"ALTER VOICEMAIL 78 DELETE"}},
      {77, 8, {Join({{10}, head(77, 8), {0}})}, {"CLEAR VOICEMAILHISTORY"}},
      {77, 2, {}, {}},
      {77, 0xFF, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ask({'I', 0, 4, 0, 0, 0, c.id, c.action}), c.replies) << int{c.id} << "/" << int{c.action};
    EXPECT_EQ(skype.commands, c.commands);
  }
  // The id is read as a signed big-endian 32-bit value, so FF FF FF FE becomes -2 in the command.
  Ask({'I', 0, 0, 0xFF, 0xFF, 0xFF, 0xFE, 7});
  EXPECT_EQ(skype.commands, (Lines{"ALTER VOICEMAIL -2 DELETE"}));
}

// ---- status, setting, version ----

TEST_F(FeatureTest, SettingIsKeptForTheHandsets) {
  // '@' reads and 'A' stores a value kept here without asking Skype. 'P' with 0 answers with that
  // value and the user status; 'P' with 2 gets no reply.
  EXPECT_EQ(Ask({'@'}), (std::vector<Bytes>{{3, 0x9A, '@', 0}}));
  EXPECT_EQ(Ask({'A', 7}), (std::vector<Bytes>{{3, 0x9A, 'A', 7}}));
  EXPECT_EQ(Ask({'@'}), (std::vector<Bytes>{{3, 0x9A, '@', 7}}));
  EXPECT_EQ(Ask({'P', 0}), (std::vector<Bytes>{{4, 0x9A, 'P', 7, osOnline}}));
  EXPECT_EQ(Ask({'P', 2}), std::vector<Bytes>{});
  EXPECT_TRUE(skype.commands.empty());
}

TEST_F(FeatureTest, StatusReadAndSet) {
  answers["GET USERSTATUS"] = {"USERSTATUS AWAY"};
  EXPECT_EQ(Ask({'B'}), (std::vector<Bytes>{{3, 0x9A, 'B', osAway}}));
  EXPECT_EQ(skype.commands, (Lines{"GET USERSTATUS"}));
  SkypeStatus().connStatus = cnConnecting;
  // While Skype is still connecting, the status is reported as offline.
  EXPECT_EQ(Ask({'B'}), (std::vector<Bytes>{{3, 0x9A, 'B', osOffline}}));
  SkypeStatus().connStatus = cnOnline;

  // Values 1, 7, 9 and 255 all set OFFLINE. The reply carries the status parsed from Skype's
  // answer rather than the requested value.
  const std::pair<uint8_t, std::string> cases[] = {
      {0, "ONLINE"}, {1, "OFFLINE"}, {2, "NA"}, {3, "AWAY"}, {4, "INVISIBLE"},
      {5, "DND"},    {6, "SKYPEME"}, {7, "OFFLINE"}, {9, "OFFLINE"}, {255, "OFFLINE"},
  };
  for (const auto& [value, word] : cases) {
    answers["SET USERSTATUS " + word] = {"USERSTATUS " + word};
    const std::vector<Bytes> replies = Ask({'C', value});
    EXPECT_EQ(skype.commands, (Lines{"SET USERSTATUS " + word})) << int{value};
    EXPECT_EQ(replies, (std::vector<Bytes>{{3, 0x9A, 'C', OnlineStatusOf(word.c_str())}})) << int{value};
  }
}

// The length counts a zero after the text that is not part of it.
TEST_F(FeatureTest, VersionText) {
  for (const std::string version : {"2.5.0.13", "", "12345678901234567890"}) {
    answers["GET SKYPEVERSION"] = {"SKYPEVERSION " + version};
    EXPECT_EQ(Ask({'D'}), (std::vector<Bytes>{Join({{static_cast<uint8_t>(version.size() + 3), 0x9A, 'D'}, Text(version), {0}})}));
  }
  // At most 20 characters of the version are sent, so a 24-character version gives length 23.
  answers["GET SKYPEVERSION"] = {"SKYPEVERSION 123456789012345678901234"};
  EXPECT_EQ(Ask({'D'}), (std::vector<Bytes>{Join({{23, 0x9A, 'D'}, Text("12345678901234567890"), {0}})}));
}

// ---- when Skype cannot serve ----

TEST_F(FeatureTest, WithoutSkypeOnlyTheIdleScreenAndThePollAreServed) {
  Contacts({{"Adam", 0}});
  VoicemailAdd(5, true);
  const std::vector<Bytes> needSkype = {
      {'@'}, {'A', 1}, {'B'}, {'C', 0}, {'D'}, {'H', 0, 0, 0}, {'I', 0, 0, 0, 0, 0, 5, 0},
      {'L', 0, 0, 0}, {'M', 0, 0, 0}, {'N', '2', 'a'}, {'E'}, {'p'},
  };
  // In every attach state shown here, each request that needs Skype gets the not-available answer
  // and sends no command.
  for (uint8_t attach : {asNeverDiscovered, asDiscovering, asPending, asNotAvailable, asRefused}) {
    SkypeLink().attachStatus = attach;
    for (const Bytes& request : needSkype) {
      EXPECT_EQ(Ask(request), std::vector<Bytes>{kNotAvailable}) << request[0] << " attach " << int{attach};
      EXPECT_TRUE(skype.commands.empty());
    }
    // 'P' with 0 and 'O' are still answered; the stored setting reads 0 here.
    EXPECT_EQ(Ask({'P', 0}), (std::vector<Bytes>{{4, 0x9A, 'P', 0, osOnline}}));
    EXPECT_EQ(Ask({'O'}).size(), 1u);
  }
  EXPECT_EQ(QueuedRudirEvents(), 0);  // 'p' did not end anything
}

// An offline user's voicemail requests are not available, but the keypad search still answers from
// the snapshot.
TEST_F(FeatureTest, WhileTheUserIsOfflineVoicemailsAreNotAvailable) {
  Contacts({{"Adam", 0}});
  VoicemailAdd(5, true);
  SkypeStatus().userStatus = osOffline;
  EXPECT_EQ(Ask({'H', 0, 0, 0}), std::vector<Bytes>{kNotAvailable});
  EXPECT_EQ(Ask({'I', 0, 0, 0, 0, 0, 5, 7}), std::vector<Bytes>{kNotAvailable});
  EXPECT_TRUE(skype.commands.empty());
  EXPECT_EQ(Entries(Ask({'N', '2', 'x'})), (Lines{"N0/1 Adam"}));
}

TEST_F(FeatureTest, CodesWithoutAHandlerAreNotAvailable) {
  // Unknown codes get the not-available answer even with enough bytes for any format.
  for (uint8_t code : Bytes{0x00, 0x01, 'E', 'F', 'G', 'J', 'K', 'Q', 'q', 0xFF})
    EXPECT_EQ(Ask({code, 0, 0, 0, 0, 0, 0, 0, 0}), std::vector<Bytes>{kNotAvailable}) << int{code};
}

TEST_F(FeatureTest, RequestsShorterThanTheirFormatAreIgnored) {
  Contacts({{"Adam", 0}});
  VoicemailAdd(5, true);
  // Each pair is a code and the smallest length byte its format needs; every shorter request is
  // sent in a block of exactly n + 1 bytes.
  const std::pair<uint8_t, uint8_t> formats[] = {
      {'A', 3}, {'C', 3}, {'P', 3}, {'L', 5}, {'H', 5}, {'N', 4}, {'M', 5}, {'I', 9},
  };
  // The attached and discovering states both give silence, so a short request gets no reply even
  // where it would otherwise get the not-available answer.
  for (uint8_t attach : {asAttached, asDiscovering}) {
    SkypeLink().attachStatus = attach;
    for (const auto& [code, length] : formats)
      for (uint8_t n = 2; n < length; ++n) {
        Bytes payload(n + 1u, 0);
        payload[0] = n;
        payload[1] = 0x9A;
        payload[2] = code;
        EXPECT_TRUE(AskRaw(payload).empty()) << code << " n=" << int{n};
        EXPECT_TRUE(skype.commands.empty());
      }
  }
  // A zero length, a length of 1 and a wrong marker byte, 0x9B or 0x00, are all ignored.
  for (const Bytes& payload : std::vector<Bytes>{{0}, {1, 0x9A}, {3, 0x9B, 'B', 0}, {2, 0x00, '@'}})
    EXPECT_TRUE(AskRaw(payload).empty());
  // A null block makes no calls at all.
  HandleFeatureRequest(kHandset, nullptr);
  EXPECT_TRUE(EniCalls().empty());
}

}  // namespace
