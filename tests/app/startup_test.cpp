// Start-up and its outcomes, the status line, the base-station retry.
#include <string>
#include <vector>

#include "app/forms.h"
#include "app/main_form.h"
#include "app/program.h"
#include "app/skype_client.h"
#include "rudir/rudir.h"
#include "skype/transport.h"
#include "tests/app/app_fixture.h"

namespace kt_app_test {
namespace {

// One row of the failed-start table: a name, a function that spoils one precondition on the
// fixture's fakes, and what ProgramEntry must then return, the exit reason it must leave and the
// one message box it must show, if any.
struct FailedStart {
  const char* name;
  // Receives the fixture with its fake system, process list and library tables, so each row
  // changes only the part it needs.
  void (*arrange)(AppTest&, os::fake::FakeSystem&, os::fake::FakeProcesses&, TableLibraries&);
  int entryResult;
  uint8_t exitReason;
  const char* message;  // null: none
  os::MessageStyle style;
  // Checked, like style, only when message is non-null; the error-style rows expect true, the
  // second-instance box false.
  bool owned;
};

class FailedStartTest : public AppTest, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, ShowsItsMessageAndEndsWithItsReason) {
  const FailedStart& c = GetParam();
  // Runs before ProgramEntry so the spoiled precondition is already in place when the start-up
  // looks for it.
  c.arrange(*this, system, processes, libraries);

  EXPECT_EQ(ProgramEntry(), c.entryResult);
  EXPECT_EQ(App().exitReason, c.exitReason);
  if (c.message == nullptr) {
    EXPECT_TRUE(ui.messages().empty());
  } else {
    // ASSERT, not EXPECT, so a wrong count stops the test before messages()[0] is read from an
    // empty list.
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, c.message);
    EXPECT_EQ(ui.messages()[0].caption, "KT6100");
    EXPECT_EQ(ui.messages()[0].style, c.style);
    EXPECT_EQ(ui.messages()[0].owned, c.owned);
  }
  // Nothing of a running program: no dialogs, no icon, no Skype, no base.
  for (const std::string& line : ui.log()) {
    EXPECT_NE(line, "create TaboutForm");
    EXPECT_NE(line, "create TwarnForm1");
    EXPECT_NE(line, "show TMainForm");
    // rfind from position 0 matches only at the start, so any log line beginning with "tray" fails
    // this check.
    EXPECT_EQ(line.rfind("tray", 0), std::string::npos) << line;
  }
  // Neither Skype, the base station nor the process list was touched, and nothing is still held
  // once ProgramEntry has returned.
  EXPECT_TRUE(skype->log().empty());
  EXPECT_EQ(Base().inits, 0);
  EXPECT_TRUE(processes.started.empty());
  EXPECT_TRUE(system.held.empty());
}

// The last argument names each instance after its row, e.g. .../NoSkypeClient.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FailedStartTest,
    ::testing::Values(
        FailedStart{"SecondInstance",
                    [](AppTest&, os::fake::FakeSystem& s, os::fake::FakeProcesses&, TableLibraries&) {
                      // Another process is made to hold the instance lock, so this start is a
                      // second instance; the only row that returns 1 and the only OK-style box.
                      s.heldElsewhere.insert(kInstanceLockName);
                    },
                    1, erAlreadyRunning, "Korvale KT6100 phone driver is already running",
                    os::MessageStyle::kOk, false},
        FailedStart{"VersionUnreadable",
                    [](AppTest&, os::fake::FakeSystem& s, os::fake::FakeProcesses&, TableLibraries&) {
                      // An unreadable version ends the start with erNoVersion and, unlike the
                      // other rows, with no message at all.
                      s.versionReadable = false;
                    },
                    0, erNoVersion, nullptr, os::MessageStyle::kOk, false},
        FailedStart{"Version60",
                    [](AppTest&, os::fake::FakeSystem& s, os::fake::FakeProcesses&, TableLibraries&) {
                      // A 6.0 NT system is refused with an error box, while 5.0 and 5.1 start in
                      // the tests below.
                      s.version = os::SystemVersion{6, 0, os::kPlatformNt};
                    },
                    0, erUnsupportedSystem, "Please upgrade your operating system", os::MessageStyle::kError,
                    true},
        FailedStart{"NoAudioLibrary",
                    [](AppTest&, os::fake::FakeSystem&, os::fake::FakeProcesses&, TableLibraries& l) {
                      l.tables.erase("audio_probe");
                    },
                    0, erNoAudioLibrary, "NO AUDIO DLL", os::MessageStyle::kError, true},
        FailedStart{"AudioLibraryWithoutFinder",
                    [](AppTest&, os::fake::FakeSystem&, os::fake::FakeProcesses&, TableLibraries& l) {
                      // The library is present but its table is empty, which ends exactly like a
                      // missing library: same reason, same text.
                      l.tables["audio_probe"].clear();
                    },
                    0, erNoAudioLibrary, "NO AUDIO DLL", os::MessageStyle::kError, true},
        FailedStart{"NoSkypeClient",
                    [](AppTest&, os::fake::FakeSystem&, os::fake::FakeProcesses& p, TableLibraries&) {
                      // An empty process table leaves no Skype client process to be found.
                      p.table.clear();
                    },
                    0, erNoSkypeClient, "Cannot find SKYPE; please launch and login SKYPE",
                    os::MessageStyle::kError, true}),
    [](const ::testing::TestParamInfo<FailedStart>& param) { return std::string(param.param.name); });

TEST_F(AppTest, StartsUpInOrderAndHidesTheWindow) {
  // Skype stays silent here, so nothing but the splash timer runs afterwards.
  skype->SetAttachMode(sim::AttachMode::kSilent);
  // The whole start-up runs inside StartProgram on the fake clock, so everything up to the first
  // RunFor is checked before the loop has run.
  ASSERT_TRUE(StartProgram());
  // Shown while the start-up ran, with the texts set before it showed.
  EXPECT_TRUE(ui.Visible("TMainForm"));
  EXPECT_EQ(ui.Text("TMainForm", "Label1"), "Ver 3.7.0");
  // Four texts in order, base before Skype, each padded to the 50-character line; their scrolling
  // at 49 steps of 10 ms makes the clock below read 3·500 + 4·490 = 3460 ms.
  EXPECT_EQ(FinishedStatusLines(),
            (std::vector<std::string>{
                " Searching for KT6100 base                        ",
                " KT6100 base initialized successfully             ",
                " Searching for SKYPE                              ",
                " SKYPE initialized successfully                   ",
            }));
  // Three waits of 500 ms and four texts of 49 steps of 10 ms.
  EXPECT_EQ(platform.clock.now(), 3u * 500 + 4u * 490);
  EXPECT_EQ(Rudir().baseConnected, 1);
  EXPECT_NE(Rudir().rudirFlags & rfBaseLibraryUp, 0);
  // System 5.1: flavour 0, the connected image.
  EXPECT_TRUE(ui.trayShown());
  EXPECT_EQ(ui.trayImages(), std::vector<int>{0});
  EXPECT_EQ(ui.trayTip(), "KT6100");
  // With Skype silent, discovery stays outstanding: the link is not attached and the About status
  // says Skype is not logged in.
  EXPECT_EQ(SkypeLink().attachStatus, asDiscovering);
  EXPECT_EQ(Rudir().skypeLink, slNotAttached);
  EXPECT_FALSE(ui.Visible("TaboutForm"));
  EXPECT_FALSE(ui.Visible("TwarnForm1"));
  EXPECT_EQ(AboutStatus(), "SKYPE not logged in");

  // The main window hides after exactly 600 ms of loop time: still visible at 599, gone at 600.
  platform.loop.RunFor(599);
  EXPECT_TRUE(ui.Visible("TMainForm"));
  platform.loop.RunFor(1);
  EXPECT_FALSE(ui.Visible("TMainForm"));
  // A further minute changes nothing: the window stays hidden and no second tray image is set.
  platform.loop.RunFor(60000);
  EXPECT_FALSE(ui.Visible("TMainForm"));
  EXPECT_EQ(ui.trayImages(), std::vector<int>{0});
}

TEST_F(AppTest, AttachesToSkypeAndRunsItsQueries) {
  ASSERT_TRUE(StartProgram());
  // Skype answered the discovery at once; its queries wait for the loop.
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  EXPECT_EQ(Rudir().skypeLink, slAttached);
  EXPECT_EQ(AboutStatus(), "KT6100 connected");
  EXPECT_TRUE(skype->Commands().empty());
  platform.loop.RunFor(3000);
  const auto commands = skype->Commands();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), "NAME Tarnidesk");
  // Exactly one AUTOAWAY and one AUDIO_IN setting are sent, and under the default 5.1 system the
  // input is the KT6100 device's own name.
  EXPECT_EQ(SkypeCommands("SET AUTOAWAY"), std::vector<std::string>{"SET AUTOAWAY OFF"});
  EXPECT_EQ(SkypeCommands("SET AUDIO_IN"), std::vector<std::string>{"SET AUDIO_IN Korvale KT6100"});
}

TEST_F(AppTest, FlavourFollowsTheSystemVersion) {
  system.version = os::SystemVersion{5, 0, os::kPlatformNt};
  ASSERT_TRUE(StartProgram());
  EXPECT_EQ(ui.trayImages(), std::vector<int>{1});
  platform.loop.RunFor(2000);
  // Flavour 1 asks the finder, which finds nothing: the generic name.
  EXPECT_EQ(SkypeCommands("SET AUDIO_IN"), std::vector<std::string>{"SET AUDIO_IN USB Audio Device"});
}

TEST_F(AppTest, StatusLineScrollsTextsInFromTheRight) {
  StartAndSettle();
  TMainForm& form = *App().mainForm;
  const uint64_t before = platform.clock.now();
  const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  ASSERT_EQ(sixty.size(), 60u);
  const size_t shown = ui.Get("TMainForm")->history["Status"].size();
  // WriteStatus scrolls synchronously, advancing the fake clock by 49 × 10 = 490 ms before it
  // returns.
  form.WriteStatus(sixty);
  EXPECT_EQ(platform.clock.now() - before, 490u);
  const auto& history = ui.Get("TMainForm")->history["Status"];
  ASSERT_EQ(history.size(), shown + 49);
  // Step i puts character i at the right end; the first blank stays.
  for (size_t i = 0; i < 49; ++i) {
    // Worked example: at step 0 only the last position holds "0"; at step 48 positions 1 to 49
    // hold the first 49 characters.
    const std::string& line = history[shown + i];
    ASSERT_EQ(line.size(), 50u);
    EXPECT_EQ(line[0], ' ');
    EXPECT_EQ(line.substr(49 - i), sixty.substr(0, i + 1)) << "step " << i;
  }
  // The final line is a blank followed by the first 49 characters; the last 11 of the sixty are
  // never shown.
  EXPECT_EQ(std::string(form.statusLine()), " " + sixty.substr(0, 49));
  EXPECT_EQ(Status(), " " + sixty.substr(0, 49));

  // An empty text leaves a line of 50 blanks, not an empty line.
  form.WriteStatus("");
  EXPECT_EQ(Status(), std::string(50, ' '));
  // Every step is painted at once.
  EXPECT_EQ(ui.Get("TMainForm")->repaints, static_cast<int>(shown + 98 + 1));
}

// The base is absent from the start, so the start-up reports it missing and leaves the retry
// running.
TEST_F(AppTest, BaseStationPluggedInLaterIsFoundByTheRetry) {
  Base().present = false;
  system.version = os::SystemVersion{5, 0, os::kPlatformNt};  // flavour 1: images 1 and 3
  ASSERT_TRUE(StartProgram());
  const uint64_t started = platform.clock.now();
  EXPECT_EQ(FinishedStatusLines()[1], " KT6100 base not connected                        ");
  EXPECT_EQ(Rudir().baseConnected, 0);
  EXPECT_EQ(ui.trayImages(), std::vector<int>{3});
  EXPECT_TRUE(ui.Visible("TwarnForm1"));
  EXPECT_EQ(ui.Text("TwarnForm1", "Label"),
            "To start using the KT6100 kit, please connect the base station to your PC");
  EXPECT_EQ(ui.Text("TwarnForm1", ""), "KT6100");
  EXPECT_EQ(AboutStatus(), "KT6100 Base not connected");
  const int initsAtStart = Base().inits;

  // Retried every 5 s from the failed attempt; each failure keeps the image.
  platform.loop.At(started + 12000, [] { Base().present = true; });
  // Twelve seconds give retries at 5 s and 10 s, both failing; the base only appears at 12 s.
  platform.loop.RunFor(12000);
  EXPECT_EQ(Base().inits - initsAtStart, 2);
  EXPECT_TRUE(ui.Visible("TwarnForm1"));
  EXPECT_EQ(ui.trayImage(), 3);

  // Found within 5 s of the plug, with the 600 ms settling wait.
  platform.loop.RunFor(5000);
  EXPECT_EQ(Base().inits - initsAtStart, 3);
  EXPECT_EQ(Rudir().baseConnected, 1);
  EXPECT_NE(Rudir().rudirFlags & rfBaseLibraryUp, 0);
  EXPECT_FALSE(ui.Visible("TwarnForm1"));
  EXPECT_EQ(ui.trayImage(), 1);
  EXPECT_EQ(AboutStatus(), "KT6100 connected");
  const std::vector<std::string> expectedTail{"Timer 13 12000", "Timer 12 50"};
  ASSERT_GE(Base().calls.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(Base().calls.end() - 2, Base().calls.end()), expectedTail);

  // The retry is over for good.
  platform.loop.RunFor(20000);
  EXPECT_EQ(Base().inits - initsAtStart, 3);
}

// Two announcements close together must lead to a single re-discovery.
TEST_F(AppTest, SecondDiscoveryWhileRediscoverPendsStartsNoSecondTimer) {
  skype->SetAttachMode(sim::AttachMode::kSilent);
  StartAndSettle();
  ASSERT_EQ(Rudir().skypeLink, slNotAttached);
  skype->ClearLog();
  skype->SetAttachMode(sim::AttachMode::kSuccess);
  // Skype announces its API twice within the second: one re-discovery.
  const os::WindowHandle own = App().mainForm->window();
  // One message, tagged with the attach message id and Skype's window as sender, is delivered
  // twice straight to the main form's WindowProc.
  os::Message available{SkypeLink().attachMessage, skype->window(), 0x8001, nullptr};
  App().mainForm->WindowProc(available);
  // The second copy arrives 400 ms after the first, while the first re-discovery is still pending.
  platform.loop.RunFor(400);
  App().mainForm->WindowProc(available);
  platform.loop.RunFor(1000);
  int discoveries = 0;
  for (const auto& entry : skype->log())
    if (entry.kind == sim::SkypeLogEntry::kDiscover) ++discoveries;
  EXPECT_EQ(discoveries, 1);
  // Skype ends up attached to the main form's window.
  EXPECT_EQ(skype->client(), own);
}

}  // namespace
}  // namespace kt_app_test
