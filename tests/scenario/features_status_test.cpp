// A handset reads and sets the user's Skype status and reads the Skype
// version; while Skype is not attached, or the user is offline, what needs
// Skype is "not available".
#include "tests/scenario/features_roads.h"

namespace kt_scenario {
namespace {

// The voicemail is added to Skype before StartPhone, so it is already there when the phone starts;
// the last test expects it as the only entry, "1/1 * Alice Smithson".
class StatusRoads : public FeatureRoads {
 protected:
  void SetUp() override {
    skype.AddVoicemail("alice.smith", "Alice Smithson", 20, "UNPLAYED");
    StartPhone();
  }
};

// Reading the status asks Skype with exactly one GET USERSTATUS, and setting code 3 sends SET
// USERSTATUS AWAY and shows the Skype word back.
TEST_F(StatusRoads, ReadAndSetWhileOnline) {
  ASSERT_TRUE(menus.ReadStatus(2));
  EXPECT_EQ(menus.MenuText(2), "Status ONLINE\n");
  EXPECT_EQ(Commands(), (Lines{"GET USERSTATUS"}));

  // Dropping the commands seen so far leaves only the SET for the next Commands() check.
  ForgetSkype();
  ASSERT_TRUE(menus.SetStatus(2, 3));
  EXPECT_EQ(menus.MenuText(2), "Status AWAY\n");
  EXPECT_EQ(Commands(), (Lines{"SET USERSTATUS AWAY"}));
  // Every idle screen follows a second later.
  ASSERT_TRUE(RunUntil([&] { return handsets[1].idle.status == 3; }, 1500));

  // Status codes and the Skype words they send, alongside 3 for AWAY above: 5 DND, 6 SKYPEME, 2
  // NA, 4 INVISIBLE, 9 OFFLINE, 0 ONLINE. Each round forgets the earlier commands, so exactly one
  // SET is expected.
  for (const auto& [code, word] : std::vector<std::pair<uint8_t, std::string>>{
           {5, "DND"}, {6, "SKYPEME"}, {2, "NA"}, {4, "INVISIBLE"}, {9, "OFFLINE"}, {0, "ONLINE"}}) {
    ForgetSkype();
    ASSERT_TRUE(menus.SetStatus(2, code));
    EXPECT_EQ(Commands(), (Lines{"SET USERSTATUS " + word}));
    EXPECT_EQ(menus.MenuText(2), "Status " + word + "\n");
  }
}

TEST_F(StatusRoads, WhileSkypeConnectsTheUserShowsOffline) {
  skype.SetConnStatus("CONNECTING");
  Run(100);
  ASSERT_TRUE(menus.ReadStatus(2));
  EXPECT_EQ(menus.MenuText(2), "Status OFFLINE\n");
  // A status can be chosen meanwhile; it shows once Skype is online.
  ASSERT_TRUE(menus.SetStatus(1, 5));
  EXPECT_EQ(menus.MenuText(1), "Status OFFLINE\n");
  EXPECT_EQ(skype.Commands().back(), "SET USERSTATUS DND");
  skype.SetConnStatus("ONLINE");
  Run(100);
  ASSERT_TRUE(menus.ReadStatus(1));
  EXPECT_EQ(menus.MenuText(1), "Status DND\n");
}

// Each read asks Skype again, so a version changed between two reads is shown, and two GET
// SKYPEVERSION commands are expected.
TEST_F(StatusRoads, Version) {
  ASSERT_TRUE(menus.ReadVersion(1));
  EXPECT_EQ(menus.MenuText(1), "Skype 2.5.0.130\n");
  skype.SetVersion("3.0.0.190");
  ASSERT_TRUE(menus.ReadVersion(2));
  EXPECT_EQ(menus.MenuText(2), "Skype 3.0.0.190\n");
  EXPECT_EQ(Commands(), (Lines{"GET SKYPEVERSION", "GET SKYPEVERSION"}));
}

TEST_F(StatusRoads, WithoutSkypeOnlyThePollIsAnswered) {
  // Both lists are opened while Skype is still logged in, so the search and voicemail-detail
  // requests below act on menus that were filled.
  ASSERT_TRUE(menus.OpenContacts(2));
  ASSERT_TRUE(menus.OpenVoicemails(2));
  skype.LogOut();
  Run(100);
  ForgetSkype();
  using Request = std::function<bool()>;
  const std::vector<std::pair<const char*, Request>> requests = {
      {"status", [&] { return menus.ReadStatus(2); }},
      {"set status", [&] { return menus.SetStatus(2, 0); }},
      {"version", [&] { return menus.ReadVersion(2); }},
      {"setting", [&] { return menus.ReadSetting(2); }},
      {"contacts", [&] { return menus.OpenContacts(2); }},
      {"search", [&] { return menus.PressKey(2, '2'); }},
      {"voicemails", [&] { return menus.OpenVoicemails(2); }},
      {"voicemail", [&] { return menus.VoicemailDetails(2, 0); }},
  };
  // Each request must fail, set notAvailable and put "Not available" in its menu text; `what`
  // names the request in failure messages.
  for (const auto& [what, request] : requests) {
    EXPECT_FALSE(request()) << what;
    EXPECT_TRUE(menus.State(2).notAvailable) << what;
    EXPECT_NE(menus.MenuText(2).find("Not available\n"), std::string::npos) << what;
  }
  EXPECT_EQ(Commands(), Lines{}) << "nothing was sent to Skype";
  // The status poll is the one thing still answered, with setting 0 and OFFLINE.
  ASSERT_TRUE(handsets.PollStatus(2));
  ASSERT_TRUE(RunUntil([&] { return handsets[2].reply == "Setting 0, status OFFLINE"; }, 1000));
}

TEST_F(StatusRoads, WhileTheUserIsOfflineVoicemailsAreNotAvailable) {
  ASSERT_TRUE(menus.OpenVoicemails(2));
  // Code 1 also shows as OFFLINE, and while the user is offline the voicemail requests are
  // refused.
  ASSERT_TRUE(menus.SetStatus(2, 1));
  EXPECT_EQ(menus.MenuText(2), "Status OFFLINE\n");
  EXPECT_FALSE(menus.OpenVoicemails(2));
  EXPECT_TRUE(menus.State(2).notAvailable);
  EXPECT_FALSE(menus.VoicemailDetails(2, 0));
  EXPECT_TRUE(menus.State(2).notAvailable);
  // The contacts and the status still are.
  ASSERT_TRUE(menus.OpenContacts(2));
  // Opening the contacts clears the notAvailable flag left by the refused voicemail requests.
  EXPECT_FALSE(menus.State(2).notAvailable);
  ASSERT_TRUE(menus.SetStatus(2, 0));
  ASSERT_TRUE(menus.OpenVoicemails(2));
  EXPECT_EQ(menus.MenuText(2), "1/1 * Alice Smithson\n");
}

}  // namespace
}  // namespace kt_scenario
