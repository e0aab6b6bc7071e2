// kt6100 --quit reaching the running program on the fake platform: the
// same exit as the tray menu's, one question at a time; and the word the
// user gets on a desktop without a tray.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_form.h"
#include "app/program.h"
#include "rudir/rudir.h"
#include "tests/app/app_fixture.h"

namespace {

using kt_app_test::AppTest;
using Strings = std::vector<std::string>;

// With no program running the request returns 1, and system.held stays empty because nothing was
// taken on its behalf.
TEST_F(AppTest, QuitWithNothingRunningSaysSoAndLeavesTheLockFree) {
  EXPECT_EQ(AskRunningProgramToQuit(), 1);
  EXPECT_TRUE(system.held.empty());
}

TEST_F(AppTest, QuitEndsAnIdleProgramAsTheMenusExitDoes) {
  StartAndSettle();
  skype->ClearLog();
  // The request is scheduled 100 ms after start-up settles, so it lands inside RunProgram's loop
  // and must itself return 0 there.
  platform.loop.At(platform.clock.now() + 100, [] { EXPECT_EQ(AskRunningProgramToQuit(), 0); });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_TRUE(ui.messages().empty());
  // The log was cleared after start-up, so the only command sent by this quit is turning autoaway
  // back on, and no question is shown because no call is up.
  EXPECT_EQ(skype->Commands(), Strings{"SET AUTOAWAY ON"});
  EXPECT_TRUE(App().mainForm->closed());
}

class QuitDuringCallTest : public AppTest {
 protected:
  // Each test here starts with a connected incoming call on handset 2, which is what makes a quit
  // ask first; the log is cleared so only what the quit sends remains.
  void SetUp() override {
    StartAndSettle();
    call = skype->IncomingCall("alice", "Alice");
    RudirState& s = Rudir();
    s.callState = csConnected;
    s.callId = call;
    s.engagedHandset = 2;
    skype->ClearLog();
  }
  int32_t call = 0;
};

TEST_F(QuitDuringCallTest, AsksOnceAndNoKeepsTheCall) {
  ui.Answer(os::MessageAnswer::kNo);
  // Asked again while the question is up: no second question.
  ui.onMessage = [](const os::fake::FakeUi::ShownMessage&) { AskRunningProgramToQuit(); };
  // The loop is quit with 7 at 5000 ms, so a result of 7 proves the program did not end after the
  // No.
  platform.loop.At(platform.clock.now() + 100, [] { AskRunningProgramToQuit(); });
  platform.loop.At(platform.clock.now() + 5000, [] { os::loop().Quit(7); });
  EXPECT_EQ(RunProgram(), 7);  // still running
  // The second request, made from the message hook while the question was up, adds no second
  // question.
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].style, os::MessageStyle::kYesNo);
  EXPECT_TRUE(skype->Commands().empty());
  EXPECT_EQ(Rudir().callId, call);
}

TEST_F(QuitDuringCallTest, YesFinishesTheCallAndEnds) {
  ui.Answer(os::MessageAnswer::kYes);
  platform.loop.At(platform.clock.now() + 100, [] { AskRunningProgramToQuit(); });
  EXPECT_EQ(RunProgram(), 0);
  // Yes finishes the call before autoaway is set, the same order the menu's exit uses.
  EXPECT_EQ(skype->Commands(),
            (Strings{"SET CALL " + std::to_string(call) + " STATUS FINISHED", "SET AUTOAWAY ON"}));
}

TEST_F(AppTest, WithoutATrayTheUserIsToldOnce) {
  ui.trayAvailable = false;
  StartAndSettle();
  // A full minute passes, so a notice repeated by a timer would show up as a second entry.
  platform.loop.RunFor(60000);
  ASSERT_EQ(notifications.notices().size(), 1u);
  EXPECT_EQ(notifications.notices()[0].summary, "KT6100");
  EXPECT_NE(notifications.notices()[0].body.find("kt6100 --quit"), std::string::npos);
  EXPECT_EQ(notifications.notices()[0].kind, os::NoticeKind::kMessage);
}

TEST_F(AppTest, ARingingCallIsANoticeUntilItStopsRinging) {
  StartAndSettle();
  TMainForm& form = *App().mainForm;
  // Call 57 with no name opens notice 1, the name replaces it, call 0 closes it, call 58 opens
  // notice 2, and destroying the form closes notice 2.
  form.ShowRingingCall(57, "");
  form.ShowRingingCall(57, "Alice Liddell");
  form.ShowRingingCall(0, "");
  form.ShowRingingCall(58, "+15550100");
  App().mainForm.reset();  // the program ends while it rings
  EXPECT_EQ(notifications.log(), (Strings{"show 1 Incoming call|", "replace 1 Incoming call|Alice Liddell", "close 1",
                                          "show 2 Incoming call|+15550100", "close 2"}));
}

}  // namespace
