// The Skype model as a peer: its attach answers, log-out and log-in, and
// the parts of its account the program's commands reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rudir/rudir.h"
#include "skype/contacts.h"
#include "skype/parser.h"
#include "skype/transport.h"
#include "skype/voicemails.h"
#include "tests/skype/skype_fixture.h"

using kt_test::SkypeClientTest;

namespace {

using Strings = std::vector<std::string>;

// Counts exact whole-text matches, so a command sent twice gives 2 and a longer text that merely
// contains it gives 0.
size_t Count(const Strings& texts, const std::string& text) {
  return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// With a 3000 ms authorisation delay the link must still be pending at 2999 ms and attached at
// exactly 3000 ms, which pins the answer to the delay and not to some later tick.
TEST_F(SkypeClientTest, AttachAfterTheUserAllows) {
  model.SetAttachMode(sim::AttachMode::kPendingThenSuccess);
  model.SetAuthorisationDelay(3000);
  Rudir().skypeLink = slNotAttached;
  SkypeDiscover(MainWindow());
  EXPECT_EQ(SkypeLink().attachStatus, asPending);
  platform.loop.RunFor(2999);
  EXPECT_EQ(SkypeLink().attachStatus, asPending);
  platform.loop.RunFor(1);
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  // After attaching, the model's client is the program's main window, the one that ran the
  // discovery.
  EXPECT_EQ(model.client(), MainWindow());
  // Three more seconds let the program finish whatever it sends after attaching; NAME must still
  // appear exactly once, so attaching does not repeat it.
  platform.loop.RunFor(3000);
  EXPECT_EQ(Count(model.Commands(), "NAME Tarnidesk"), 1u);
}

// One attach outcome: the mode the model answers with, and the attachStatus the program must show
// once the answer has settled.
struct AttachRow {
  const char* name;
  sim::AttachMode mode;
  uint8_t status;
};

class AttachModes : public SkypeClientTest, public ::testing::WithParamInterface<AttachRow> {};

// Each row is a mode that never reaches success: after 1000 ms, far past the 100 ms delay, the
// status must match the row, the model has no client, and no command was taken.
TEST_P(AttachModes, Row) {
  model.SetAttachMode(GetParam().mode);
  model.SetAuthorisationDelay(100);
  Rudir().skypeLink = slNotAttached;
  SkypeDiscover(MainWindow());
  platform.loop.RunFor(1000);
  EXPECT_EQ(SkypeLink().attachStatus, GetParam().status);
  EXPECT_EQ(model.client(), 0u);
  EXPECT_TRUE(model.Commands().empty());
}

// The row's name becomes the test name; Silent never answers, so the program is left at
// asDiscovering.
INSTANTIATE_TEST_SUITE_P(Model, AttachModes,
                         ::testing::Values(AttachRow{"Refused", sim::AttachMode::kRefused, asRefused},
                                           AttachRow{"AskedThenRefused", sim::AttachMode::kPendingThenRefused,
                                                     asRefused},
                                           AttachRow{"NotAvailable", sim::AttachMode::kNotAvailable, asNotAvailable},
                                           AttachRow{"Silent", sim::AttachMode::kSilent, asDiscovering}),
                         [](const ::testing::TestParamInfo<AttachRow>& row) { return std::string(row.param.name); });

TEST_F(SkypeClientTest, LogOutAndBackIn) {
  model.AddContact("alice", "Alice", "ONLINE");
  Rudir().skypeLink = slNotAttached;
  SkypeDiscover(MainWindow());
  // Five seconds are enough to attach and load the one contact, which the assert makes sure of
  // before the log-out.
  platform.loop.RunFor(5000);
  ASSERT_EQ(Contacts().count, 1);

  // LogOut acts inside the call: the link, status and contact list are checked with no loop time
  // run.
  model.LogOut();
  EXPECT_EQ(Rudir().skypeLink, slNotAttached);
  EXPECT_EQ(SkypeLink().attachStatus, asDiscovering);
  EXPECT_EQ(Contacts().count, 0);
  // A discovery now finds the API unavailable.
  SkypeDiscover(MainWindow());
  // A discovery during the log-out is answered at once, with no loop time, as not available.
  EXPECT_EQ(SkypeLink().attachStatus, asNotAvailable);

  // Logged in again: the program re-discovers a second later and starts over.
  model.LogIn();
  platform.loop.RunFor(1000);
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  platform.loop.RunFor(5000);
  // One NAME for the first attach and one for the second: the whole start-up runs again after the
  // log-in.
  EXPECT_EQ(Count(model.Commands(), "NAME Tarnidesk"), 2u);
  EXPECT_EQ(Contacts().count, 1);
}

TEST_F(SkypeClientTest, ModelNotifiesAccountChanges) {
  model.AddContact("alice", "Alice", "OFFLINE");
  Connect();
  // Loads alice into the program's list, so the later status change and removal apply to a contact
  // it already holds.
  SkypeParse("USERS alice");
  model.SetContactStatus("alice", "ONLINE");
  model.AddContact("dave", "Dave Grohl", "AWAY");
  model.SetContactDisplayName("dave", "D");
  model.RemoveContact("alice");
  // The id the model gives the new voicemail is the one its two notices must carry.
  const int32_t vm = model.AddVoicemail("dave", "Dave Grohl", 5);
  // Sent() is compared whole and in order, so an extra, missing or reordered text fails; the
  // FULLNAME line for dave is expected twice.
  EXPECT_EQ(model.Sent(), (Strings{"USER alice ONLINESTATUS ONLINE", "USER dave BUDDYSTATUS 3",
                                   "USER dave DISPLAYNAME ", "USER dave FULLNAME Dave Grohl",
                                   "USER dave FULLNAME Dave Grohl", "USER dave ONLINESTATUS AWAY",
                                   "USER dave DISPLAYNAME D", "USER alice BUDDYSTATUS 1",
                                   "VOICEMAIL " + std::to_string(vm) + " TYPE INCOMING",
                                   "VOICEMAIL " + std::to_string(vm) + " STATUS UNPLAYED"}));
  // The removal of alice reached the program as BUDDYSTATUS 1 and dropped her, leaving only dave.
  EXPECT_EQ(ContactOrder(), Strings{"dave"});
  EXPECT_EQ(Contacts().head->status, osAway);
  EXPECT_EQ(Voicemails().unplayedCount, 1);
}

// A voicemail of length 20 plays for 20000 ms of loop time: still PLAYING after 19999 ms, PLAYED
// after one more.
TEST_F(SkypeClientTest, ModelPlaysVoicemailsInTime) {
  Connect();
  const int32_t vm = model.AddVoicemail("carol", "", 20);
  // Clears the notices of the new voicemail, so Sent() below holds only what the playback
  // produced.
  model.ClearLog();
  const std::string id = std::to_string(vm);
  SkypeSend(("ALTER VOICEMAIL " + id + " STARTPLAYBACK").c_str());
  platform.loop.RunFor(19999);
  EXPECT_EQ(model.FindVoicemail(vm)->status, "PLAYING");
  platform.loop.RunFor(1);
  // The model's first text is the command itself, then PLAYING at once, then PLAYED when the
  // length has run out.
  EXPECT_EQ(model.Sent(), (Strings{"ALTER VOICEMAIL " + id + " STARTPLAYBACK", "VOICEMAIL " + id + " STATUS PLAYING",
                                   "VOICEMAIL " + id + " STATUS PLAYED"}));
  // The PLAYED notice reached the program and took the voicemail off the unplayed count.
  EXPECT_EQ(Voicemails().unplayedCount, 0);
}

// One reply per command, in order: the tag before a command comes back on its reply, BUSY is not
// an accepted status, and PROTOCOL 99 is answered with 8.
TEST_F(SkypeClientTest, ModelAnswersTaggedAndUnknownCommands) {
  Connect();
  for (const char* command : {"#copylist GET SKYPEVERSION", "FROB", "GET USER alice WHATEVER", "GET CALL 9 TYPE",
                              "SET USERSTATUS AWAY", "SET USERSTATUS BUSY", "PROTOCOL 99", "SEARCH CHATS"})
    SkypeSend(command);
  EXPECT_EQ(model.Sent(), (Strings{"#copylist SKYPEVERSION 2.5.0.130", "ERROR 2 Unknown command",
                                   "ERROR 10 Invalid property", "ERROR 11 Invalid call id", "USERSTATUS AWAY",
                                   "ERROR 28 Unknown userstatus", "PROTOCOL 8", "ERROR 3 SEARCH: unknown WHAT"}));
  TakeEvents();
}

TEST_F(SkypeClientTest, ModelTakesCommandsFromTheAttachedWindowOnly) {
  Connect();
  // A second window, unknown to the model, whose handler answers 0 to every message.
  const os::WindowHandle stranger = os::windows().Create([](const os::Message&) { return uint64_t{0}; });
  const std::string text = "GET USERSTATUS";
  // The size counts the terminating NUL; the model answers 0 because the sender is not its
  // attached client.
  EXPECT_EQ(os::windows().SendCopyData(model.window(), stranger, 0,
                                       {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1}),
            0u);
  EXPECT_TRUE(model.Commands().empty());
  // The refused text is logged after the discovery and attach entries, but it does not reach
  // Commands().
  ASSERT_EQ(model.log().size(), 3u);  // discovery, attach, the refused text
  EXPECT_EQ(model.log().back().kind, sim::SkypeLogEntry::kRefused);
  // Removes the extra window so it does not outlive this test.
  os::windows().Destroy(stranger);
}

}  // namespace
