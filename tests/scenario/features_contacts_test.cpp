// A handset browses the contact list, searches it by keypad letter and
// opens a contact's three details pages.
#include "tests/scenario/features_roads.h"

namespace kt_scenario {
namespace {

using sim::SkypeContact;

class ContactRoads : public FeatureRoads {
 protected:
  void SetUp() override {
    // Besides Alice Smithson (online) and Bob Jones (away).
    skype.AddContact("carol.white", "Carol White", "ONLINE");
    skype.AddContact("jack.black", "Jack Black", "ONLINE");
    skype.AddContact("kate.king", "Kate King", "DND");
    skype.AddContact("lars.lund", "Lars Lund", "ONLINE");
    skype.AddContact("+15551234", "", "SKYPEOUT");
    skype.AddContact("jill.jones", "Jill Jones", "OFFLINE");
    skype.AddContact("otto.olsen", "Otto Olsen", "OFFLINE");
    SkypeContact& alice = *skype.FindContact("alice.smith");
    alice.properties = {
        {"RUDIR_HOME", "+44 20 7946 0000"}, {"RUDIR_OFFICE", "+44 (20) 7946-0999"}, {"RUDIR_MOBILE", "07700 900123"},
        {"BIRTHDAY", "19750321"},           {"SEX", "FEMALE"},                      {"LANGUAGE", "English"},
        {"CITY", "London"},                 {"PROVINCE", "Greater London"},         {"COUNTRY", "United Kingdom"},
        {"TIMEZONE", "90000"},  // a day of bias, then an hour east of UTC
    };
    SkypeContact& bob = *skype.FindContact("bob.jones");
    bob.properties = {{"CITY", "Sydney"}, {"COUNTRY", "Australia"}, {"SEX", "MALE"}};
  }
};

TEST_F(ContactRoads, BrowseFromTheStartWhileSkypeChangesTheList) {
  StartPhone();
  ASSERT_TRUE(menus.OpenContacts(2));
  EXPECT_EQ(Shown(2), (Lines{"> 0 Alice Smithson", "1 Bob Jones"}));
  EXPECT_EQ(menus.MenuText(2), "> 1/9 Alice Smithson  ONLINE\n  2/9 Bob Jones  AWAY\n");
  EXPECT_EQ(Commands(), (Lines{"#copylist GET SKYPEVERSION"}));

  // Skype's list moves while the handset pages: a new contact, one goes
  // offline, one leaves. The pages keep to the list as it was opened.
  skype.AddContact("aaron.ash", "Aaron Ash", "ONLINE");
  skype.SetContactStatus("carol.white", "OFFLINE");
  skype.RemoveContact("kate.king");
  Run(500);
  ForgetSkype();
  ASSERT_TRUE(menus.NextContacts(2));
  EXPECT_EQ(Shown(2), (Lines{"> 2 Carol White", "3 Jack Black"}));
  ASSERT_TRUE(menus.NextContacts(2, 10));
  // Display order: online, then SkypeOut, then offline.
  EXPECT_EQ(Shown(2), (Lines{"> 4 Kate King", "5 Lars Lund", "6 +15551234", "7 Jill Jones", "8 Otto Olsen"}));
  EXPECT_EQ(menus.State(2).contacts[2].status, 7);  // SkypeOut
  EXPECT_FALSE(menus.NextContacts(2)) << "nothing after the last entry";
  EXPECT_EQ(Commands(), Lines{}) << "paging on asks Skype nothing";

  // Opening again shows the list as it is now.
  ASSERT_TRUE(menus.OpenContacts(2));
  ASSERT_TRUE(menus.NextContacts(2, 10));
  EXPECT_EQ(Shown(2), (Lines{"> 2 Bob Jones", "3 Jack Black", "4 Lars Lund", "5 +15551234", "6 Carol White",
                             "7 Jill Jones", "8 Otto Olsen"}));
  EXPECT_EQ(menus.State(2).contacts[0].count, 9);

  // The other handset was shown nothing.
  EXPECT_EQ(menus.State(1).contacts.size(), 0u);
}

TEST_F(ContactRoads, KeypadSearchByPressingOneKeyAgain) {
  StartPhone();
  ASSERT_TRUE(menus.OpenContacts(2));
  // "5" from Alice: j, k and l are tried from the first; Jack Black is the
  // first j and comes with his neighbours.
  ASSERT_TRUE(menus.PressKey(2, '5'));
  EXPECT_EQ(Shown(2), (Lines{"2 Carol White", "> 3 Jack Black", "4 Kate King"}));
  // Pressed again on Jack: the letters after j, so Kate.
  ASSERT_TRUE(menus.PressKey(2, '5'));
  EXPECT_EQ(Shown(2), (Lines{"3 Jack Black", "> 4 Kate King", "5 Lars Lund"}));
  ASSERT_TRUE(menus.PressKey(2, '5'));
  EXPECT_EQ(Shown(2), (Lines{"4 Kate King", "> 5 Lars Lund", "6 +15551234"}));
  // And round to j again.
  ASSERT_TRUE(menus.PressKey(2, '5'));
  EXPECT_EQ(Shown(2), (Lines{"2 Carol White", "> 3 Jack Black", "4 Kate King"}));

  // Nobody under w, x, y or z: the selection stays.
  ASSERT_TRUE(menus.PressKey(2, '9'));
  EXPECT_TRUE(menus.State(2).noMatch);
  EXPECT_EQ(Shown(2), (Lines{"2 Carol White", "> 3 Jack Black", "4 Kate King"}));
  // The keys without letters find nothing either.
  for (char key : {'1', '0', '*', '#'}) {
    ASSERT_TRUE(menus.PressKey(2, key));
    EXPECT_TRUE(menus.State(2).noMatch) << key;
  }
  EXPECT_EQ(Commands(), (Lines{"#copylist GET SKYPEVERSION"}));
}

TEST_F(ContactRoads, TheFirstAndTheLastEntryComeWithOneNeighbour) {
  StartPhone();
  ASSERT_TRUE(menus.OpenContacts(1));
  ASSERT_TRUE(menus.NextContacts(1, 10));
  ASSERT_TRUE(menus.Select(1, 6));  // "+15551234": '+' is on no key
  ASSERT_TRUE(menus.PressKey(1, '2'));
  EXPECT_EQ(Shown(1), (Lines{"> 0 Alice Smithson", "1 Bob Jones"}));
  ASSERT_TRUE(menus.PressKey(1, '2'));  // from a: b
  EXPECT_EQ(Shown(1), (Lines{"0 Alice Smithson", "> 1 Bob Jones", "2 Carol White"}));
  ASSERT_TRUE(menus.PressKey(1, '6'));  // m, n, o: Otto, offline, last
  EXPECT_EQ(Shown(1), (Lines{"7 Jill Jones", "> 8 Otto Olsen"}));
}

TEST_F(ContactRoads, ThreeDetailsPagesOfAContact) {
  StartPhone();
  ASSERT_TRUE(menus.OpenContacts(2));
  ASSERT_TRUE(menus.OpenDetails(2));
  const sim::ContactDetails& d = menus.State(2).details;
  EXPECT_EQ(d.handle, "alice.smith");
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.sex, 2);
  EXPECT_EQ(d.birthday, "1975-03-21");
  EXPECT_EQ(d.language, "English");
  EXPECT_EQ(d.home, "442079460000");
  EXPECT_EQ(d.office, "442079460999");
  EXPECT_EQ(d.mobile, "07700900123");
  EXPECT_EQ(d.placeText, "London,Greater London,United Kingdom");
  // 08:30 on the PC an hour east of UTC; Alice's offset is an hour east too.
  EXPECT_EQ(d.hour, 8);
  EXPECT_EQ(d.minute, 30);
  EXPECT_EQ(menus.MenuText(2),
            "alice.smith  ONLINE  female  born 1975-03-21  English\n"
            "Home 442079460000  Office 442079460999  Mobile 07700900123\n"
            "London,Greater London,United Kingdom  08:30\n");
  const Lines asked = {"GET USER alice.smith RUDIR_HOME", "GET USER alice.smith RUDIR_OFFICE",
                       "GET USER alice.smith RUDIR_MOBILE", "GET USER alice.smith BIRTHDAY",
                       "GET USER alice.smith SEX", "GET USER alice.smith LANGUAGE",
                       "GET USER alice.smith CITY", "GET USER alice.smith PROVINCE",
                       "GET USER alice.smith COUNTRY", "GET USER alice.smith TIMEZONE"};
  EXPECT_EQ(CommandsStarting("GET USER "), asked);

  // Bob gives no offset: Skype 2 knows no time for him.
  ASSERT_TRUE(menus.Select(2, 1));
  ASSERT_TRUE(menus.OpenDetails(2));
  EXPECT_EQ(menus.State(2).details.handle, "bob.jones");
  EXPECT_EQ(menus.State(2).details.birthday, "");
  EXPECT_EQ(menus.State(2).details.home, "");
  EXPECT_EQ(menus.State(2).details.placeText, "Sydney,Australia");
  EXPECT_EQ(menus.State(2).details.hour, 255);
}

TEST_F(ContactRoads, OlderSkypeShowsTheTimeOfTheContactsCity) {
  skype.SetVersion("1.4.0.84");
  StartPhone();
  ASSERT_TRUE(menus.OpenContacts(2));
  ASSERT_TRUE(menus.Select(2, 1));
  ASSERT_TRUE(menus.OpenDetails(2));
  // 07:30 UTC is 18:30 in a Sydney summer.
  EXPECT_EQ(menus.State(2).details.hour, 18);
  EXPECT_EQ(menus.State(2).details.minute, 30);
  EXPECT_TRUE(CommandsStarting("GET USER bob.jones TIMEZONE").empty());
  EXPECT_EQ(CommandsStarting("GET USER bob.jones ").size(), 9u);
}

}  // namespace
}  // namespace kt_scenario
