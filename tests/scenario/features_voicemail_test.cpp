// A handset lists the Skype voicemails, plays one (found, gone meanwhile,
// cut off by an incoming call, keys for the mailbox while it plays),
// deletes one and clears the history.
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

TEST_F(VoicemailRoads, KeysPressedWhileItPlaysGoToTheMailbox) {
  ASSERT_TRUE(menus.PlayVoicemail(2, 0));
  ForgetSkype();
  // A PIN and its end key, one by one and several at once; what is no key
  // is dropped.
  for (const char* keys : {"4", "2*", "+#", "x9"}) {
    ASSERT_TRUE(handsets.Dial(2, keys));
    Run(300);
  }
  const std::string head = "ALTER VOICEMAIL " + Id(fromAlice) + " DTMF ";
  EXPECT_EQ(Commands(), (Lines{head + "4", head + "2", head + "*", head + "#"}));
  EXPECT_EQ(skype.FindVoicemail(fromAlice)->dtmf, "42*#");
  EXPECT_EQ(Rudir().voicemailState, vmPlaying);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Mode(2), HandsetMode::kConnected);

  // Played to its end: nothing plays that could take them.
  ASSERT_TRUE(RunUntil([&] { return menus.State(2).playbackEnded; }, 25000));
  ForgetSkype();
  ASSERT_TRUE(handsets.Dial(2, "5"));
  Run(300);
  EXPECT_EQ(Commands(), Lines{});
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return Mode(2) == HandsetMode::kIdle; }));
}

// A Skype client without the mailbox's keys answers each with an error,
// in order and maybe late: that error is the key's, and refuses nothing
// asked after it.
TEST_F(VoicemailRoads, AnErrorAnsweringAKeyIsNoRefusalOfTheCallPlacedNext) {
  ASSERT_TRUE(menus.PlayVoicemail(2, 0));
  skype.SetSilentFor("ALTER VOICEMAIL " + Id(fromAlice) + " DTMF");
  ASSERT_TRUE(handsets.Dial(2, "7"));
  Run(300);
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return Mode(2) == HandsetMode::kIdle; }));
  TakeLine(2);
  skype.SetSilentFor("CALL ");
  handsets.ClearHistory();
  ASSERT_TRUE(handsets.Dial(2, "5551234"));
  ASSERT_TRUE(RunUntil([&] { return Received("CALL 5551234"); }, 2000));
  ASSERT_EQ(Rudir().callState, csNumberSent);

  skype.Notify("ERROR 1 Invalid voicemail action");  // the key's, late
  Run(1000);
  EXPECT_EQ(Rudir().callState, csNumberSent) << "the call is still being placed";
  EXPECT_EQ(handsets[2].callStatuses, std::vector<sim::CallStatusPair>{});
  EXPECT_EQ(Mode(2), HandsetMode::kConnected);

  // The call's own refusal comes next, and is heard.
  skype.Notify("ERROR 38 Invalid target");
  ASSERT_TRUE(RunUntil([&] { return handsets[2].callStatus == sim::CallStatusPair(2, 2); }, 2000));
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([&] { return Mode(2) == HandsetMode::kIdle; }));
  EXPECT_EQ(Rudir().callState, csIdle);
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
