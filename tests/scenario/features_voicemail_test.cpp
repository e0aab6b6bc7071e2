// A handset lists the Skype voicemails, plays one (found, gone meanwhile,
// cut off by an incoming call), deletes one and clears the history.
#include <algorithm>

#include "rudir/rudir.h"
#include "tests/scenario/features_roads.h"

namespace kt_scenario {
namespace {

class VoicemailRoads : public FeatureRoads {
 protected:
  void SetUp() override {
    // Both left at 08:30 local time, before the program started.
    fromAlice = skype.AddVoicemail("alice.smith", "Alice Smithson", 20, "UNPLAYED");
    fromNumber = skype.AddVoicemail("+15551234", "", 90, "PLAYED");
    StartPhone();
    ASSERT_TRUE(menus.OpenVoicemails(2));
  }

  std::string Id(int32_t id) const { return std::to_string(id); }

  int32_t fromAlice = 0;
  int32_t fromNumber = 0;
};

TEST_F(VoicemailRoads, ListAndDetails) {
  EXPECT_EQ(menus.MenuText(2), "1/2 * Alice Smithson\n2/2 +15551234\n");
  EXPECT_TRUE(handsets[2].idle.voicemail()) << "the idle screen tells of the unplayed one";
  ASSERT_TRUE(menus.VoicemailDetails(2, 0));
  EXPECT_EQ(menus.MenuText(2), "Voicemail from alice.smith  12-09 08:30  20 s\n");
  ASSERT_TRUE(menus.VoicemailDetails(2, 1));
  EXPECT_EQ(menus.State(2).voicemail.id, fromNumber);
  EXPECT_EQ(menus.State(2).voicemail.duration, 90);
  EXPECT_EQ(Commands(), Lines{}) << "the list and the details are the program's own";
}

TEST_F(VoicemailRoads, PlaybackToItsEnd) {
  ASSERT_TRUE(menus.PlayVoicemail(2, 0));
  EXPECT_EQ(Mode(2), HandsetMode::kConnected);
  EXPECT_EQ(menus.MenuText(2), "Voicemail from alice.smith  12-09 08:30  20 s\n");
  EXPECT_EQ(menus.State(2).voicemail.action, 1);
  EXPECT_EQ(CommandsStarting("ALTER VOICEMAIL"), (Lines{"ALTER VOICEMAIL " + Id(fromAlice) + " STARTPLAYBACK"}));
  EXPECT_EQ(Rudir().voicemailState, vmPlaying);

  ASSERT_TRUE(RunUntil([&] { return menus.State(2).playbackEnded; }, 25000));
  EXPECT_EQ(skype.FindVoicemail(fromAlice)->status, "PLAYED");
  // Nothing unplayed is left: the idle screens lose the voicemail mark.
  ASSERT_TRUE(RunUntil([&] { return !handsets[1].idle.voicemail(); }, 2000));
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return Mode(2) == HandsetMode::kIdle; }));
  EXPECT_EQ(Rudir().voicemailState, vmNone);
  EXPECT_EQ(Rudir().engagedHandset, 0);
}

TEST_F(VoicemailRoads, PlaybackOfAVoicemailThatIsGone) {
  skype.DeleteVoicemail(fromNumber);
  Run(100);
  ASSERT_TRUE(menus.PlayVoicemail(2, 1));  // the line still on the handset's screen
  EXPECT_EQ(menus.MenuText(2), "Voicemail not found\n");
  EXPECT_EQ(menus.State(2).voicemail.index, 1);
  EXPECT_EQ(menus.State(2).voicemail.id, 0);
  EXPECT_EQ(Rudir().voicemailState, vmNotFound);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return Mode(2) == HandsetMode::kIdle; }));
  EXPECT_EQ(CommandsStarting("ALTER VOICEMAIL"), Lines{}) << "nothing to start or stop";

  // An id Skype never had.
  ASSERT_TRUE(menus.PlayVoicemailById(1, 7, 424242));
  EXPECT_EQ(menus.MenuText(1), "Voicemail not found\n");
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return Mode(1) == HandsetMode::kIdle; }));
}

TEST_F(VoicemailRoads, AnIncomingCallCutsThePlaybackShort) {
  ASSERT_TRUE(menus.PlayVoicemail(2, 1));
  Run(3000);
  EXPECT_EQ(skype.FindVoicemail(fromNumber)->status, "PLAYING");

  const int32_t call = RingIn("bob.jones", "Bob Jones");
  // The handset in voicemail was let go first, then every handset rings.
  const Lines& events = handsets[2].events;
  const auto released = std::find(events.begin(), events.end(), "released by the base, cause 0");
  ASSERT_NE(released, events.end());
  EXPECT_NE(std::find(released, events.end(), "ringing"), events.end());
  EXPECT_TRUE(menus.State(2).playbackEnded);
  EXPECT_EQ(CommandsStarting("ALTER VOICEMAIL"),
            (Lines{"ALTER VOICEMAIL " + Id(fromNumber) + " STARTPLAYBACK",
                   "ALTER VOICEMAIL " + Id(fromNumber) + " STOPPLAYBACK"}));
  EXPECT_EQ(skype.FindVoicemail(fromNumber)->status, "PLAYED");
  ASSERT_TRUE(RunUntil([&] { return AllRinging(); }));
  Answer(2, call);
  EXPECT_EQ(Rudir().voicemailState, vmNone);
  EXPECT_EQ(Rudir().callState, csConnected);
}

TEST_F(VoicemailRoads, DeleteAndClearTheHistory) {
  ASSERT_TRUE(menus.DeleteVoicemail(2, 1));
  EXPECT_EQ(menus.MenuText(2), "Done\n");
  EXPECT_EQ(Commands(), (Lines{"ALTER VOICEMAIL " + Id(fromNumber) + " DELETE"}));
  EXPECT_EQ(skype.FindVoicemail(fromNumber), nullptr);
  ASSERT_TRUE(menus.OpenVoicemails(2));
  EXPECT_EQ(menus.MenuText(2), "1/1 * Alice Smithson\n");

  ForgetSkype();
  ASSERT_TRUE(menus.ClearVoicemailHistory(2));
  EXPECT_EQ(menus.MenuText(2), "Done\n");
  EXPECT_EQ(Commands(), (Lines{"CLEAR VOICEMAILHISTORY"}));
  EXPECT_TRUE(skype.voicemails().empty());
}

}  // namespace
}  // namespace kt_scenario
