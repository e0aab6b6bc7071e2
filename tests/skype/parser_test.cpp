// Every form the parser knows, the keyword rows of user and voicemail
// texts, the call and error hand-over, and texts that try to pass a value
// off as a property of its own.
#include <algorithm>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "handset/handset.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/parser.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"
#include "tests/skype/skype_fixture.h"

using kt_test::EniCalls;
using kt_test::SkypeClientTest;

namespace {

using Strings = std::vector<std::string>;

// Walks the program's contact list from head and returns the first entry whose handle matches
// exactly, or nullptr, which lets rows check removals as well as values.
const ContactEntry* Contact(const std::string& handle) {
  for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next)
    if (p->handle == handle) return p;
  return nullptr;
}

// Renders n bytes as two-digit lowercase hex joined by single spaces, for example {0x19, 0x75}
// gives "19 75"; byte[4] holds a space, two digits and the NUL.
std::string Bytes(const uint8_t* data, size_t n) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", data[i]);
    out += byte;
  }
  return out;
}

// ---- pure helpers ----

struct NumberRow {
  const char* text;
  int32_t value;
};

class Numbers : public ::testing::TestWithParam<NumberRow> {};

// Streams the input so a failing row names the text it came from.
TEST_P(Numbers, Row) { EXPECT_EQ(ReadNumber(GetParam().text), GetParam().value) << GetParam().text; }

// Leading spaces are skipped and digits end at the first non-digit; a sign must sit directly
// before the digits ("- 5" gives 0); text without digits gives 0; anything past the int32 range is
// clamped to INT32_MAX or INT32_MIN, even with thirty digits.
INSTANTIATE_TEST_SUITE_P(Parser, Numbers,
                         ::testing::Values(NumberRow{"", 0}, NumberRow{"abc", 0}, NumberRow{"  42 STATUS", 42},
                                           NumberRow{"-18000", -18000}, NumberRow{"+5", 5}, NumberRow{"- 5", 0},
                                           NumberRow{"2147483647", INT32_MAX}, NumberRow{"2147483648", INT32_MAX},
                                           NumberRow{"-2147483648", INT32_MIN},
                                           NumberRow{"-99999999999999999999", INT32_MIN},
                                           NumberRow{"123456789012345678901234567890", INT32_MAX}));

// The first word is the object and the second the property; the value is everything after the
// space that follows the property, spaces and keywords included.
TEST(Parser, PropertyTextSplitsAfterObjectAndProperty) {
  PropertyText p;
  ASSERT_TRUE(SplitPropertyText("bob FULLNAME Bob ONLINESTATUS ONLINE", p));
  EXPECT_EQ(p.object, "bob");
  EXPECT_EQ(p.property, "FULLNAME");
  EXPECT_TRUE(p.hasValue);
  EXPECT_EQ(p.value, "Bob ONLINESTATUS ONLINE");
  ASSERT_TRUE(SplitPropertyText("5 STATUS", p));
  EXPECT_EQ(p.property, "STATUS");
  // No space after the property means no value at all, unlike "5 DURATION ", which has an empty
  // value.
  EXPECT_FALSE(p.hasValue);
  ASSERT_TRUE(SplitPropertyText("5 DURATION ", p));
  EXPECT_TRUE(p.hasValue);
  EXPECT_EQ(p.value, "");
  // A single word has no property, so the split fails.
  EXPECT_FALSE(SplitPropertyText("bob", p));
}

struct WordRow {
  const char* word;
  uint8_t online;
  uint8_t conn;
};

class StatusWords : public ::testing::TestWithParam<WordRow> {};

// The same word goes through both maps, so each row fixes its online code and its connection code
// together.
TEST_P(StatusWords, Row) {
  EXPECT_EQ(OnlineStatusOf(GetParam().word), GetParam().online) << GetParam().word;
  EXPECT_EQ(ConnStatusOf(GetParam().word), GetParam().conn) << GetParam().word;
}

// Matching is exact and case-sensitive; a word in another case, with a trailing space, or empty
// falls through to 1 for both, the same codes OFFLINE gets.
INSTANTIATE_TEST_SUITE_P(Parser, StatusWords,
                         ::testing::Values(WordRow{"ONLINE", 0, 0}, WordRow{"AWAY", 3, 1}, WordRow{"NA", 2, 1},
                                           WordRow{"INVISIBLE", 4, 1}, WordRow{"DND", 5, 1},
                                           WordRow{"SKYPEME", 6, 1}, WordRow{"SKYPEOUT", 7, 1},
                                           WordRow{"CONNECTING", 1, 2}, WordRow{"PAUSING", 1, 3},
                                           WordRow{"LOGGEDOUT", 1, 4}, WordRow{"OFFLINE", 1, 1},
                                           WordRow{"Online", 1, 1}, WordRow{"ONLINE ", 1, 1}, WordRow{"", 1, 1}));

// ---- the user's own state ----

TEST_F(SkypeClientTest, OwnStatusRefreshesTheIdleScreenOnChangeOnly) {
  SkypeParse("USERSTATUS AWAY");
  // The repeated status changes nothing, so only the first of the two refreshes the idle screen.
  SkypeParse("USERSTATUS AWAY");
  EXPECT_EQ(SkypeStatus().userStatus, osAway);
  EXPECT_EQ(IdleRefreshes(), 1);
  // The wrong case maps to osOffline, a real change, so this is the second refresh and CONNSTATUS
  // ONLINE the third.
  SkypeParse("USERSTATUS Away");
  EXPECT_EQ(SkypeStatus().userStatus, osOffline);
  SkypeParse("CONNSTATUS ONLINE");
  EXPECT_EQ(SkypeStatus().connStatus, cnOnline);
  EXPECT_EQ(IdleRefreshes(), 3);
  // Not the log-out: it must be the whole text.
  SkypeParse("CONNSTATUS LOGGEDOUT ");
  // The trailing space makes it an unknown word, cnOther, with no log-out.
  EXPECT_EQ(SkypeStatus().connStatus, cnOther);
  SkypeParse("USERSTATUS");
  EXPECT_EQ(SkypeStatus().userStatus, osOffline);
  // The cnOther change is the fourth refresh; a USERSTATUS without a word gives osOffline, which
  // it already is, so there is no fifth.
  EXPECT_EQ(IdleRefreshes(), 4);
}

// The version keeps its first 20 characters and the user handle its first 32; shorter values
// replace longer ones whole.
TEST_F(SkypeClientTest, VersionAndHandleAreCutToTheirFields) {
  SkypeParse("SKYPEVERSION 1234567890123456789012345");
  EXPECT_STREQ(SkypeStatus().version, "12345678901234567890");
  SkypeParse("SKYPEVERSION 2.5");
  EXPECT_STREQ(SkypeStatus().version, "2.5");
  SkypeParse(("CURRENTUSERHANDLE " + std::string(40, 'h')).c_str());
  EXPECT_EQ(std::string(SkypeStatus().currentUserHandle), std::string(32, 'h'));
  SkypeParse("#copylist SKYPEVERSION 9.9");  // nobody asked
  EXPECT_STREQ(SkypeStatus().version, "2.5");
}

// With a snapshot awaited, the tagged version is stored, the snapshot takes the two contacts
// loaded before it, and the wait is cleared to 0.
TEST_F(SkypeClientTest, TaggedVersionTakesTheSnapshotWhenAwaited) {
  SkypeParse("USERS ann, ben");
  Awaited().snapshotAwaited = 1;
  SkypeParse("#copylist SKYPEVERSION 2.6.0");
  EXPECT_STREQ(SkypeStatus().version, "2.6.0");
  EXPECT_EQ(Snapshot().count, 2);
  EXPECT_EQ(Awaited().snapshotAwaited, 0);
}

TEST_F(SkypeClientTest, RingerOnTheBaseStationIsSetBackToNone) {
  Connect();
  for (const char* text : {"RINGER USB Audio Device", "RINGER Korvale KT6100", "RINGER Korvale KT6100 (2)",
                           "RINGER ", "RINGER usb audio device", "RINGER Speakers"})
    SkypeParse(text);
  // Of the six ringer names exactly two make the program answer with a SET RINGER that has no
  // device; the rest are left alone.
  EXPECT_EQ(model.Commands(), (Strings{"SET RINGER", "SET RINGER"}));
}

// ---- lists ----

TEST_F(SkypeClientTest, ContactListReply) {
  // Set to 1 the wait for the friends list; a list reply moves it to 2.
  Awaited().friendsAwaited = 1;
  SkypeParse("USERS alice, +15551234, bob");
  // The list is kept sorted, "+" before letters, and a handle starting with "+" gets osSkypeOut
  // while the others start offline.
  EXPECT_EQ(ContactOrder(), (Strings{"+15551234", "alice", "bob"}));
  EXPECT_EQ(Contact("+15551234")->status, osSkypeOut);
  EXPECT_EQ(Contact("alice")->status, osOffline);
  EXPECT_EQ(Awaited().friendsAwaited, 2);

  ResetContactStore();
  // Only a comma followed by a space separates handles, so "alice,bob" is one handle.
  SkypeParse("USERS alice,bob");
  EXPECT_EQ(ContactOrder(), (Strings{"alice,bob"}));
}

TEST_F(SkypeClientTest, ContactListRepliesThatAreNotLists) {
  Awaited().friendsAwaited = 1;
  // A USERS text that reads as a property reply is not taken as a list: nothing is added and the
  // wait is not advanced.
  SkypeParse("USERS alice ONLINESTATUS ONLINE");
  EXPECT_EQ(Contacts().count, 0);
  EXPECT_EQ(Awaited().friendsAwaited, 1);
}

// An account without contacts: the list came, and holds nobody.
TEST_F(SkypeClientTest, AnEmptyContactListIsAList) {
  // Both with and without the trailing space the reply is an empty list: nobody is added, yet the
  // wait advances from 1 to 2.
  for (const char* text : {"USERS ", "USERS"}) {
    Awaited().friendsAwaited = 1;
    SkypeParse(text);
    EXPECT_EQ(Contacts().count, 0) << text;
    EXPECT_EQ(Awaited().friendsAwaited, 2) << text;
  }
}

TEST_F(SkypeClientTest, VoicemailListReply) {
  Awaited().voicemailsAwaited = 1;
  // Without a comma the reply is not taken as a list and the wait stays at 1.
  SkypeParse("VOICEMAILS 5");  // too short to be a list
  EXPECT_EQ(Voicemails().count, 0);
  EXPECT_EQ(Awaited().voicemailsAwaited, 1);
  // The trailing comma adds no entry; the ids keep the order given, and entries from a list are
  // not counted as unplayed.
  SkypeParse("VOICEMAILS 11, 12, 13,");
  ASSERT_EQ(Voicemails().count, 3);
  EXPECT_EQ(VoicemailAt(0)->id, 11);
  EXPECT_EQ(VoicemailAt(2)->id, 13);
  EXPECT_EQ(Voicemails().unplayedCount, 0);
  EXPECT_EQ(Awaited().voicemailsAwaited, 2);
}

// ---- user properties ----

struct Row {
  const char* name;
  const char* text;
  std::function<void()> check;
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// Bob is online and carol offline; carol is also the profile's handle, so only texts about her
// reach the profile fields.
class UserRows : public SkypeClientTest, public ::testing::WithParamInterface<Row> {
 protected:
  UserRows() {
    ContactAdd("bob", osOnline);
    ContactAdd("carol", osOffline);
    std::strcpy(Profile().handle, "carol");
  }
};

// Each row parses its one text after attaching, then runs the check the row carries.
TEST_P(UserRows, Row) {
  Connect();
  SkypeParse(GetParam().text);
  GetParam().check();
}

// For the rows that must be ignored: bob is still listed, still online, with both names empty.
void ExpectBobUntouched() {
  ASSERT_NE(Contact("bob"), nullptr);
  EXPECT_EQ(Contact("bob")->status, osOnline);
  EXPECT_STREQ(Contact("bob")->displayName, "");
  EXPECT_STREQ(Contact("bob")->fullName, "");
}

// Names and profile texts are cut to their fields: a display name to 14 bytes, a full name, city
// and mobile number to 20, the language to 10 after its characters are recoded; the home number
// keeps digits only and the office number also keeps # and *; the birthday packs two digits per
// byte, padding with zeros and ignoring extra digits, with ff for 0; the time zone is seconds
// divided by 60 toward zero, so -3599 gives -59 and an overflowing value gives INT32_MAX / 60.
INSTANTIATE_TEST_SUITE_P(
    Parser, UserRows,
    ::testing::Values(
        Row{"OnlineStatus", "USER bob ONLINESTATUS OFFLINE", [] { EXPECT_EQ(Contact("bob")->status, osOffline); }},
        Row{"OnlineStatusWrongCase", "USER bob ONLINESTATUS Online",
            [] { EXPECT_EQ(Contact("bob")->status, osOffline); }},
        Row{"OnlineStatusSkypeMe", "USER carol ONLINESTATUS SKYPEME",
            [] { EXPECT_EQ(Contact("carol")->status, osSkypeMe); }},
        Row{"BuddyRemoved", "USER bob BUDDYSTATUS 1", [] { EXPECT_EQ(Contact("bob"), nullptr); }},
        Row{"BuddyAdded", "USER dan BUDDYSTATUS 2",
            [] {
              // A buddy added with BUDDYSTATUS 2 enters the list as offline until its status
              // comes.
              ASSERT_NE(Contact("dan"), nullptr);
              EXPECT_EQ(Contact("dan")->status, osOffline);
            }},
        Row{"BuddyAddedSkypeOut", "USER +4930 BUDDYSTATUS 3",
            [] { EXPECT_EQ(Contact("+4930")->status, osSkypeOut); }},
        Row{"BuddyOther", "USER dan BUDDYSTATUS 0", [] { EXPECT_EQ(Contacts().count, 2); }},
        Row{"DisplayName", "USER bob DISPLAYNAME Bobby", [] { EXPECT_STREQ(Contact("bob")->displayName, "Bobby"); }},
        Row{"FullName", "USER bob FULLNAME Robert Smith",
            [] { EXPECT_STREQ(Contact("bob")->fullName, "Robert Smith"); }},
        Row{"Home", "USER carol RUDIR_HOME +1 (555) 010-99",
            [] { EXPECT_STREQ(Profile().rudirHome, "155501099"); }},
        Row{"Office", "USER carol RUDIR_OFFICE 0044#*", [] { EXPECT_STREQ(Profile().rudirOffice, "0044#*"); }},
        Row{"Mobile", "USER carol RUDIR_MOBILE 1234567890123456789012345",
            [] { EXPECT_STREQ(Profile().rudirMobile, "12345678901234567890"); }},
        Row{"NotTheProfileUser", "USER bob RUDIR_HOME 123", [] { EXPECT_STREQ(Profile().rudirHome, ""); }},
        Row{"Male", "USER carol SEX MALE", [] { EXPECT_EQ(Profile().sex, 1); }},
        Row{"Female", "USER carol SEX FEMALE", [] { EXPECT_EQ(Profile().sex, 2); }},
        Row{"SexOther", "USER carol SEX female", [] { EXPECT_EQ(Profile().sex, 0); }},
        Row{"Language", "USER carol LANGUAGE fr Fran\xC3\xA7" "ais",
            [] { EXPECT_STREQ(Profile().language, "fr Fran\x89" "ai"); }},
        Row{"City", "USER carol CITY Z\xC3\xBCrich an der Limmat und am See",
            [] { EXPECT_STREQ(Profile().city, "Z\xAB" "rich an der Limmat"); }},
        Row{"Country", "USER carol COUNTRY ch Switzerland", [] { EXPECT_STREQ(Profile().country, "ch Switzerland"); }},
        Row{"Province", "USER carol PROVINCE \xE6\x97\xA5\xE6\x97\xA5 Tokyo",
            [] { EXPECT_STREQ(Profile().province, "?? Tokyo"); }},  // no acceptance rule here
        Row{"Birthday", "USER carol BIRTHDAY 19750321",
            [] { EXPECT_EQ(Bytes(Profile().birthday, 5), "19 75 03 21 00"); }},
        Row{"NoBirthday", "USER carol BIRTHDAY 0", [] { EXPECT_EQ(Bytes(Profile().birthday, 5), "ff 00 00 00 00"); }},
        Row{"ShortBirthday", "USER carol BIRTHDAY 1975",
            [] { EXPECT_EQ(Bytes(Profile().birthday, 5), "19 75 00 00 00"); }},
        Row{"LongBirthday", "USER carol BIRTHDAY 1975032199",
            [] { EXPECT_EQ(Bytes(Profile().birthday, 5), "19 75 03 21 00"); }},
        Row{"TimeZone", "USER carol TIMEZONE -18000", [] { EXPECT_EQ(Profile().timeZone, -300); }},
        Row{"TimeZoneTruncates", "USER carol TIMEZONE -3599", [] { EXPECT_EQ(Profile().timeZone, -59); }},
        Row{"TimeZoneHuge", "USER carol TIMEZONE 99999999999", [] { EXPECT_EQ(Profile().timeZone, INT32_MAX / 60); }},
        // A value is everything after the property word, whatever it holds.
        Row{"ValueHoldsBuddyStatus", "USER bob DISPLAYNAME y BUDDYSTATUS 1",
            [] {
              // BUDDYSTATUS 1 is only part of the name, so bob stays, and the name is cut to its
              // 14 bytes.
              ASSERT_NE(Contact("bob"), nullptr);
              EXPECT_STREQ(Contact("bob")->displayName, "y BUDDYSTATUS ");
            }},
        Row{"ValueHoldsOnlineStatus", "USER bob FULLNAME x ONLINESTATUS OFFLINE",
            [] {
              // The status words inside the full name change nothing; the name keeps its first 20
              // bytes.
              EXPECT_EQ(Contact("bob")->status, osOnline);
              EXPECT_STREQ(Contact("bob")->fullName, "x ONLINESTATUS OFFLI");
            }},
        Row{"ValueHoldsSex", "USER carol CITY Paris SEX MALE",
            [] {
              // SEX MALE is part of the city, which fits whole in 14 bytes, and sex stays 0.
              EXPECT_STREQ(Profile().city, "Paris SEX MALE");
              EXPECT_EQ(Profile().sex, 0);
            }},
        Row{"EmptyValue", "USER bob FULLNAME ", [] { EXPECT_STREQ(Contact("bob")->fullName, ""); }},
        Row{"NoValue", "USER bob ONLINESTATUS", ExpectBobUntouched},
        Row{"UnknownProperty", "USER bob ABOUT ONLINESTATUS OFFLINE", ExpectBobUntouched},
        Row{"NoProperty", "USER bob", ExpectBobUntouched},
        Row{"EmptyHandle", "USER  ONLINESTATUS OFFLINE", ExpectBobUntouched},
        Row{"HandleInOtherCase", "USER BOB ONLINESTATUS OFFLINE", ExpectBobUntouched}),
    RowName);

// BUDDYSTATUS 3 for bob, who is already listed, still asks for both names, as BUDDYSTATUS 2 does
// for the new dan; bob is not listed twice, so the count is 2.
TEST_F(SkypeClientTest, NewBuddyIsAskedForItsNamesEveryTime) {
  ContactAdd("bob", osOnline);
  Connect();
  model.AddContact("bob", "Bob Builder", "ONLINE");  // quiet: the model and the list already agree
  model.ClearLog();
  SkypeParse("USER bob BUDDYSTATUS 3");
  SkypeParse("USER dan BUDDYSTATUS 2");
  EXPECT_EQ(model.Commands(), (Strings{"GET USER bob DISPLAYNAME", "GET USER bob FULLNAME",
                                       "GET USER dan DISPLAYNAME", "GET USER dan FULLNAME"}));
  EXPECT_EQ(Contacts().count, 2);
  // The model answered inside the sends.
  EXPECT_STREQ(Contact("bob")->fullName, "Bob Builder");
}

// A 150-character handle goes into both requests whole.
TEST_F(SkypeClientTest, ALongHandleIsAskedForWhole) {
  Connect();
  const std::string handle(150, 'q');
  SkypeParse(("USER " + handle + " BUDDYSTATUS 3").c_str());
  EXPECT_EQ(model.Commands(), (Strings{"GET USER " + handle + " DISPLAYNAME", "GET USER " + handle + " FULLNAME"}));
  // One that the channel cannot carry whole is not asked for at all.
  model.ClearLog();
  // With this handle the DISPLAYNAME request is 9 + 65516 + 12 = 65537 bytes and is not sent,
  // while the FULLNAME request, 9 + 65516 + 9 = 65534 bytes, is.
  const std::string huge(65516, 'q');
  SkypeParse(("USER " + huge + " BUDDYSTATUS 3").c_str());
  EXPECT_EQ(model.Commands(), Strings{"GET USER " + huge + " FULLNAME"});
}

// ---- voicemail properties ----

class VoicemailRows : public SkypeClientTest, public ::testing::WithParamInterface<Row> {
 protected:
  // Each added voicemail goes to the head, so the list starts as 8, 7 with one unplayed.
  VoicemailRows() {
    VoicemailAdd(7, true);   // played
    VoicemailAdd(8, false);  // unplayed
  }
};

// These rows need no attach: each parses one voicemail text and checks the list.
TEST_P(VoicemailRows, Row) {
  SkypeParse(GetParam().text);
  GetParam().check();
}

// Checks the ids from head to tail, the unplayed count, and how many ENI calls were exactly "Timer
// 11 10".
void ExpectVoicemails(const std::vector<int32_t>& ids, int16_t unplayed, int refreshes) {
  std::vector<int32_t> actual;
  for (const VoicemailEntry* p = Voicemails().head; p != nullptr; p = p->next) actual.push_back(p->id);
  EXPECT_EQ(actual, ids);
  EXPECT_EQ(Voicemails().unplayedCount, unplayed);
  int n = 0;
  for (const std::string& call : EniCalls()) n += call == "Timer 11 10";
  EXPECT_EQ(n, refreshes);
}

// A new incoming id goes to the head as unplayed, a known one is left as it is; the duration keeps
// 16 bits, so 70000 becomes 4464; a timestamp above INT32_MAX is kept unsigned; the Timer call
// comes only when an unplayed voicemail leaves that state by PLAYED or DELETING; an unknown id or
// another status word changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Parser, VoicemailRows,
    ::testing::Values(
        Row{"Incoming", "VOICEMAIL 9 TYPE INCOMING", [] { ExpectVoicemails({9, 8, 7}, 2, 0); }},
        Row{"IncomingAgain", "VOICEMAIL 7 TYPE INCOMING", [] { ExpectVoicemails({8, 7}, 1, 0); }},
        Row{"Duration", "VOICEMAIL 7 DURATION 70000", [] { EXPECT_EQ(VoicemailFind(7)->duration, 70000 - 65536); }},
        Row{"PartnerHandle", "VOICEMAIL 7 PARTNER_HANDLE +15551234",
            [] { EXPECT_EQ(VoicemailFind(7)->partnerHandle, "+15551234"); }},
        Row{"PartnerName", "VOICEMAIL 7 PARTNER_DISPNAME Zo\xC3\xAB",
            [] { EXPECT_EQ(VoicemailFind(7)->partnerName, "Zo\x8F"); }},
        Row{"Timestamp", "VOICEMAIL 7 TIMESTAMP 4000000000",
            [] { EXPECT_EQ(VoicemailFind(7)->timestamp, 4000000000u); }},
        Row{"Unplayed", "VOICEMAIL 7 STATUS UNPLAYED", [] { ExpectVoicemails({8, 7}, 2, 0); }},
        Row{"Played", "VOICEMAIL 8 STATUS PLAYED", [] { ExpectVoicemails({8, 7}, 0, 1); }},
        Row{"Deleting", "VOICEMAIL 8 STATUS DELETING", [] { ExpectVoicemails({7}, 0, 1); }},
        Row{"DeletingPlayed", "VOICEMAIL 7 STATUS DELETING", [] { ExpectVoicemails({8}, 1, 0); }},
        Row{"DeletingUnknown", "VOICEMAIL 9 STATUS DELETING", [] { ExpectVoicemails({8, 7}, 1, 0); }},
        Row{"OtherStatus", "VOICEMAIL 8 STATUS DOWNLOADING", [] { ExpectVoicemails({8, 7}, 1, 0); }},
        Row{"PlayingWhileIdle", "VOICEMAIL 7 STATUS PLAYING",
            [] { EXPECT_EQ(Rudir().rudirFlags & rfReachedVoicemail, 0); }},
        // A value is everything after the property word, whatever it holds.
        Row{"NameHoldsDeleting", "VOICEMAIL 8 PARTNER_DISPNAME Ann STATUS DELETING",
            [] {
              // The whole rest is the name, so voicemail 8 is not deleted.
              ExpectVoicemails({8, 7}, 1, 0);
              EXPECT_EQ(VoicemailFind(8)->partnerName, "Ann STATUS DELETING");
            }},
        Row{"HandleHoldsPlayed", "VOICEMAIL 8 PARTNER_HANDLE x STATUS PLAYED",
            [] {
              // The handle takes the whole rest, so the voicemail stays unplayed.
              ExpectVoicemails({8, 7}, 1, 0);
              EXPECT_EQ(VoicemailFind(8)->partnerHandle, "x STATUS PLAYED");
            }},
        Row{"NameHoldsIncoming", "VOICEMAIL 9 PARTNER_DISPNAME Bo TYPE INCOMING",
            [] { ExpectVoicemails({8, 7}, 1, 0); }},
        Row{"StatusWordMustBeWhole", "VOICEMAIL 8 STATUS PLAYED AGAIN", [] { ExpectVoicemails({8, 7}, 1, 0); }},
        Row{"NoId", "VOICEMAIL STATUS", [] { ExpectVoicemails({8, 7}, 1, 0); }}),
    RowName);

// Only the first unplayed voicemail, the count going from 0 to 1, refreshes the idle screen; the
// second does not.
TEST_F(SkypeClientTest, FirstUnplayedVoicemailRefreshesTheIdleScreen) {
  SkypeParse("VOICEMAIL 55 TYPE INCOMING");
  EXPECT_EQ(IdleRefreshes(), 1);
  SkypeParse("VOICEMAIL 56 TYPE INCOMING");
  EXPECT_EQ(IdleRefreshes(), 1);

  VoicemailAdd(0, true);
  SkypeParse("VOICEMAIL 0 STATUS UNPLAYED");
  SkypeParse("VOICEMAIL 0 STATUS DELETING");
  // DELETING leaves id 0 in the list, and its earlier UNPLAYED took the unplayed count from 1 to
  // 2.
  EXPECT_NE(VoicemailFind(0), nullptr);
  EXPECT_EQ(Voicemails().unplayedCount, 2);
}

// While a call is routing, both a greeting voicemail and a voicemail that starts playing set
// rfReachedVoicemail, unlike the idle case in the PlayingWhileIdle row.
TEST_F(SkypeClientTest, CalleesGreetingMarksAnOutgoingCall) {
  Rudir().callState = csRouting;
  SkypeParse("VOICEMAIL 3 TYPE CUSTOM_GREETING");
  EXPECT_NE(Rudir().rudirFlags & rfReachedVoicemail, 0);
  // Clears only that flag, so the second text must set it again.
  Rudir().rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
  SkypeParse("VOICEMAIL 3 STATUS PLAYING");
  EXPECT_NE(Rudir().rudirFlags & rfReachedVoicemail, 0);
}

// ---- the end of a voicemail a handset plays ----

class PlaybackNotice : public SkypeClientTest {
 protected:
  // In decimal 305419896, the id the texts below carry.
  static constexpr int32_t kId = 0x12345678;
  // Handset 3 is engaged and has kId selected and playing; the second, played voicemail 9 shows
  // that another id is ignored.
  PlaybackNotice() {
    VoicemailAdd(kId, true);
    VoicemailAdd(9, true);
    Handset().voicemailSelected = true;
    Handset().selectedVoicemailId = kId;
    Handset().selectedVoicemailIndex = 0x0102;
    Rudir().voicemailState = vmPlaying;
    Rudir().engagedHandset = 3;
  }
  // The exact ENI text expected once when playback of the selected voicemail ends.
  static std::string Notice() { return "INFO_ind 3 C 09 9a 49 01 02 12 34 56 78 f0"; }
};

// PLAYED for the playing voicemail sends the notice once and leaves vmNotFound.
TEST_F(PlaybackNotice, PlayedToTheEnd) {
  SkypeParse("VOICEMAIL 305419896 STATUS PLAYED");
  EXPECT_EQ(EniCalls(), Strings{Notice()});
  EXPECT_EQ(Rudir().voicemailState, vmNotFound);
}

// Deleting the playing voicemail sends the same notice and removes the entry.
TEST_F(PlaybackNotice, DeletedWhilePlaying) {
  SkypeParse("VOICEMAIL 305419896 STATUS DELETING");
  EXPECT_EQ(EniCalls(), Strings{Notice()});
  EXPECT_EQ(VoicemailFind(kId), nullptr);
}

// Each text fails one condition in turn: another id, no engaged handset, the state vmRequested, no
// voicemail selected; none sends anything or changes the state.
TEST_F(PlaybackNotice, OnlyForThePlayingHandsetAndVoicemail) {
  SkypeParse("VOICEMAIL 9 STATUS PLAYED");
  Rudir().engagedHandset = 0;
  SkypeParse("VOICEMAIL 305419896 STATUS PLAYED");
  Rudir().engagedHandset = 3;
  Rudir().voicemailState = vmRequested;
  SkypeParse("VOICEMAIL 305419896 STATUS PLAYED");
  Rudir().voicemailState = vmPlaying;
  Handset().voicemailSelected = false;
  SkypeParse("VOICEMAIL 305419896 STATUS PLAYED");
  EXPECT_TRUE(EniCalls().empty());
  EXPECT_EQ(Rudir().voicemailState, vmPlaying);
}

// ---- calls and errors ----

// A text arriving while a call command for call 12 waits (or none, action
// 255): what the command's wait gives, and what reaches the bridge.
struct CallRow {
  // Action 255 means no call command waits; result is what CallCommand returns, and events are the
  // bridge texts taken when the text was parsed.
  const char* name;
  uint8_t action;
  const char* text;
  int result;
  std::vector<std::string> events;
};

class CallRows : public SkypeClientTest, public ::testing::WithParamInterface<CallRow> {};

// The model stays silent to SET CALL, so the only answer the waiting command can get is the row's
// text.
TEST_P(CallRows, Row) {
  const CallRow& row = GetParam();
  Connect();
  model.SetSilentFor("SET CALL");
  // No command waits: the text is parsed and its bridge events compared directly.
  if (row.action == 255) {
    SkypeParse(row.text);
    EXPECT_EQ(TakeEvents(), row.events);
    return;
  }
  std::vector<std::string> events;
  // Runs at 100 ms inside CallCommand's wait, taking the events the text produced at that moment.
  platform.loop.At(100, [&] {
    SkypeParse(row.text);
    events = TakeEvents();
  });
  EXPECT_EQ(CallCommand(row.action, 12), row.result);
  EXPECT_EQ(events, row.events);
  // Whatever the outcome, no confirmation is still awaited once the command has returned.
  EXPECT_FALSE(CallConfirmationAwaited());
}

// The result is 0 when call 12 reports the status the action waits for, 2 for an ERROR, 3 when
// call 12 ends by a status the action does not wait for, and 1 otherwise; the status word must be
// whole and be the property itself, and texts that are not the confirmation still reach the
// bridge.
INSTANTIATE_TEST_SUITE_P(
    Parser, CallRows,
    ::testing::Values(
        CallRow{"ToTheBridge", 255, "CALL 57 STATUS RINGING", 0, {"18 57 STATUS RINGING"}},
        CallRow{"Empty", 255, "CALL ", 0, {}},
        CallRow{"OtherCallsGoOnToTheBridge", caHold, "CALL 13 STATUS RINGING", 1, {"18 13 STATUS RINGING"}},
        CallRow{"HoldConfirmed", caHold, "CALL 12 STATUS LOCALHOLD", 0, {}},
        CallRow{"OnHoldComesWithTheHold", caHold, "CALL 12 STATUS ONHOLD", 1, {}},
        CallRow{"HoldOfAnotherCall", caHold, "CALL 13 STATUS LOCALHOLD", 1, {"18 13 STATUS LOCALHOLD"}},
        CallRow{"HeldCallEnded", caHold, "CALL 12 STATUS FINISHED", 3, {"18 12 STATUS FINISHED"}},
        CallRow{"Finished", caFinish, "CALL 12 STATUS FINISHED", 0, {}},
        CallRow{"Cancelled", caFinish, "CALL 12 STATUS CANCELLED", 0, {}},
        CallRow{"Refused", caFinish, "CALL 12 STATUS REFUSED", 0, {}},
        CallRow{"Failed", caFinish, "CALL 12 STATUS FAILED", 0, {}},
        CallRow{"MissedIsNoFinishButEndsIt", caFinish, "CALL 12 STATUS MISSED", 3, {"18 12 STATUS MISSED"}},
        CallRow{"Answered", caAnswer, "CALL 12 STATUS INPROGRESS", 0, {}},
        CallRow{"AnswerWaitLetsOthersThrough", caAnswer, "CALL 12 STATUS ROUTING", 1, {"18 12 STATUS ROUTING"}},
        // Another user's words are no confirmation.
        CallRow{"NameHoldsLocalHold", caHold, "CALL 12 PARTNER_DISPNAME Al STATUS LOCALHOLD", 1,
                {"18 12 PARTNER_DISPNAME Al STATUS LOCALHOLD"}},
        CallRow{"NameHoldsFinished", caFinish, "CALL 12 PARTNER_DISPNAME STATUS FINISHED", 1,
                {"18 12 PARTNER_DISPNAME STATUS FINISHED"}},
        CallRow{"StatusWordMustBeWhole", caAnswer, "CALL 12 STATUS INPROGRESSING", 1,
                {"18 12 STATUS INPROGRESSING"}},
        CallRow{"ErrorOfNoCallIsForNobody", 255, "ERROR 71 Invalid call id", 0, {}},
        CallRow{"ErrorEmpty", 255, "ERROR ", 0, {}},
        CallRow{"ErrorForTheWaitingCommand", caHold, "ERROR 24 x", 2, {}}),
    [](const ::testing::TestParamInfo<CallRow>& row) { return std::string(row.param.name); });

// With no call command waiting, an ERROR answers the awaited snapshot, moving it from 1 to 2, and
// reaches the bridge as nothing.
TEST_F(SkypeClientTest, ErrorForTheSnapshotWhenNoCallCommandWaits) {
  Awaited().snapshotAwaited = 1;
  SkypeParse("ERROR 24 x");
  EXPECT_EQ(Awaited().snapshotAwaited, 2);
  EXPECT_TRUE(TakeEvents().empty());
}

// Only ERROR 38 answers the placed call: one evSkypeError event whose first byte is 18, the 17
// text bytes plus one, with the text after it and a NUL at payload[18].
TEST_F(SkypeClientTest, TheErrorOfAPlacedCallGoesToTheBridgeAsACountedText) {
  Connect();
  model.SetSilentFor("CALL ");
  PlaceCall(5, reinterpret_cast<const uint8_t*>("x+y!z"));
  SkypeParse("ERROR 22 Call not in progress");  // a tone's: no number gets it
  SkypeParse("ERROR 38 Invalid target");
  SkypeParse("ERROR 72 Another one");  // answers some other command
  EXPECT_EQ(QueuedRudirEvents(), 1);
  RudirEvent event;
  TakeRudirEvent(event);
  ASSERT_EQ(event.code, evSkypeError);
  ASSERT_NE(event.payload, nullptr);
  EXPECT_EQ(event.payload[0], 18);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(event.payload + 1), 17), "38 Invalid target");
  EXPECT_EQ(event.payload[18], 0);
  // The payload is released through FreeTextEvent.
  FreeTextEvent(event.payload);
}

// With rudirFlags cleared, none of the three texts is queued and the hold gets no confirmation, so
// it returns 1.
TEST_F(SkypeClientTest, CallsAndErrorsWaitForTheBaseStationLibrary) {
  Connect();
  model.SetSilentFor("SET CALL");
  platform.loop.At(100, [] {
    Rudir().rudirFlags = 0;
    SkypeParse("CALL 12 STATUS LOCALHOLD");
    SkypeParse("CALL 13 STATUS RINGING");
    SkypeParse("ERROR 1 x");
  });
  EXPECT_EQ(CallCommand(caHold, 12), 1);
  EXPECT_EQ(QueuedRudirEvents(), 0);
}

// After "CALL " come 19 plain bytes and 120 bytes of two-byte characters: 19 + 107 = 126 would
// split the 54th character, so 19 + 106 = 125 are carried, and the first byte gives 126.
TEST_F(SkypeClientTest, ALongCallTextIsCutAtAWholeCharacter) {
  std::string text = "CALL 5 PARTNER_DISPNAME ";  // 19 bytes after "CALL "
  for (int i = 0; i < 60; ++i) text += "\xC3\xA9";
  SkypeParse(text.c_str());
  RudirEvent event;
  TakeRudirEvent(event);
  ASSERT_EQ(event.code, evSkypeCall);
  ASSERT_NE(event.payload, nullptr);
  // 126 bytes would end inside an "é": 125 are carried.
  EXPECT_EQ(event.payload[0], 126);
  EXPECT_EQ(std::string(TextEventText(event.payload)), text.substr(5, 125));
  EXPECT_EQ(event.payload[126], 0);
  FreeTextEvent(event.payload);
}

TEST_F(SkypeClientTest, AFullQueueDropsTheText) {
  // Twenty texts, but the queue holds 16; the last four are dropped.
  for (int i = 0; i < 20; ++i) SkypeParse("CALL 5 STATUS RINGING");
  EXPECT_EQ(QueuedRudirEvents(), 16);
  TakeEvents();  // the dropped payloads were released: the sanitizer build checks
}

// ---- log-out ----

TEST_F(SkypeClientTest, LogOutResetsLinkListsAndCalls) {
  Connect();
  Rudir().baseConnected = 1;
  Rudir().callState = csOffered;
  Rudir().callId = 57;
  SkypeParse("SKYPEVERSION 2.5");
  SkypeParse("CURRENTUSERHANDLE me");
  SkypeParse("USERSTATUS AWAY");
  SkypeParse("CONNSTATUS ONLINE");
  SkypeParse("USERS ann, ben");
  SkypeParse("VOICEMAILS 1, 2");
  SnapshotTake();
  EniCalls().clear();

  // The log-out resets the link, statuses, lists, snapshot and call, but keeps the version and the
  // user handle.
  SkypeParse("CONNSTATUS LOGGEDOUT");
  EXPECT_EQ(SkypeLink().attachStatus, asDiscovering);
  EXPECT_EQ(SkypeLink().skypeWindow, 0u);
  EXPECT_EQ(SkypeStatus().userStatus, osOffline);
  EXPECT_EQ(SkypeStatus().connStatus, cnOther);
  EXPECT_STREQ(SkypeStatus().version, "2.5");
  EXPECT_STREQ(SkypeStatus().currentUserHandle, "me");
  EXPECT_EQ(Rudir().skypeLink, slNotAttached);
  EXPECT_EQ(Contacts().count, 0);
  EXPECT_EQ(Snapshot().count, 0);
  EXPECT_EQ(Voicemails().count, 0);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  // The exact ENI calls in order: the first release is for handset 0, then four timers set to 0.
  EXPECT_EQ(EniCalls(), (Strings{"Timer 11 10", "Timer 13 12000", "RELEASE_ind 0 0", "Timer 5 0", "Timer 6 0",
                                 "Timer 7 0", "Timer 8 0"}));
  ASSERT_FALSE(view.statusTexts.empty());
  // The last status text shown is the logged-out notice.
  EXPECT_EQ(view.statusTexts.back(), "SKYPE not logged in");
}

TEST_F(SkypeClientTest, UserStatusLoggedOutIsALogOutToo) {
  Connect();
  Rudir().engagedHandset = 2;
  // USERSTATUS LOGGEDOUT logs out too, and the third ENI call releases the engaged handset 2.
  SkypeParse("USERSTATUS LOGGEDOUT");
  EXPECT_EQ(Rudir().skypeLink, slNotAttached);
  EXPECT_EQ(EniCalls()[2], "RELEASE_ind 2 0");
}

// A call rings while handset 2 is still engaged from the call before: the
// log-out stops the ring and lets the handset go.
TEST_F(SkypeClientTest, LogOutWhileACallRingsBesideAnEngagedHandsetReleasesBoth) {
  Connect();
  Rudir().callState = csAlerting;
  Rudir().callId = 57;
  Rudir().engagedHandset = 2;
  EniCalls().clear();
  SkypeParse("CONNSTATUS LOGGEDOUT");
  const Strings& eni = EniCalls();
  // Both handset 0 and handset 2 are released, in either order.
  EXPECT_NE(std::find(eni.begin(), eni.end(), "RELEASE_ind 0 0"), eni.end()) << "the ring goes on";
  EXPECT_NE(std::find(eni.begin(), eni.end(), "RELEASE_ind 2 0"), eni.end());
}

// ---- what else Skype may send ----

TEST_F(SkypeClientTest, OddTextsLeaveTheStateConsistent) {
  SkypeParse("USERS ann, ben, +1, carl");
  SkypeParse("VOICEMAILS 1, 2, 3");
  std::strcpy(Profile().handle, "ann");
  // A 70000-byte city and 5000 commas test lengths far past any field or list.
  const std::string longText = "USER ann CITY " + std::string(70000, 'x');
  const std::string manyCommas = "VOICEMAILS " + std::string(5000, ',');
  const char* texts[] = {
      "", " ", "USER", "USER ", "USER ann", "USER ann ", "USER ann  ", "USER ann BIRTHDAY", "USER ann BIRTHDAY 1",
      "USER ann BIRTHDAY \xFF\xFE\xFD", "USER ann TIMEZONE -", "USER ann LANGUAGE \xC3", "USER ann CITY \xF0\x9F",
      "VOICEMAIL", "VOICEMAIL ", "VOICEMAIL 1", "VOICEMAIL x STATUS PLAYED", "VOICEMAIL -1 TYPE INCOMING",
      "VOICEMAIL 99999999999 TYPE INCOMING", "VOICEMAILS ,", "VOICEMAILS , ,", "VOICEMAILS 9,", "USERS , , ",
      "CALL", "CALL  ", "ERROR", "#copylist", "SKYPEVERSION ", "CURRENTUSERHANDLE ", "RINGER", "\xC3",
      longText.c_str(), manyCommas.c_str(), "USER \xC3 ONLINESTATUS \xC3", "USER ann DISPLAYNAME \xE2\x82",
  };
  for (const char* text : texts) SkypeParse(text);
  // A null text is parsed too, after the others.
  SkypeParse(nullptr);

  // The list length must still equal the stored count.
  uint16_t n = 0;
  for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next) ++n;
  EXPECT_EQ(n, Contacts().count);
  uint16_t count = 0;
  int16_t unplayed = 0;
  // Sums each entry's unplayed mark, which must equal the stored unplayed count.
  for (const VoicemailEntry* p = Voicemails().head; p != nullptr; p = p->next, ++count) unplayed += p->unplayed;
  EXPECT_EQ(count, Voicemails().count);
  EXPECT_EQ(unplayed, Voicemails().unplayedCount);
  // The long city was cut to its 20 bytes.
  EXPECT_EQ(std::string(Profile().city), std::string(20, 'x'));
  TakeEvents();
}

}  // namespace
