// The running program: the tray icon and its menu, the dialogs, close
// requests and exit.
#include <string>
#include <vector>

#include "app/forms.h"
#include "app/main_form.h"
#include "app/program.h"
#include "handset/handset.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/transport.h"
#include "tests/app/app_fixture.h"

namespace kt_app_test {
namespace {

// Collects the item captions in order, so a whole menu is compared with one vector.
std::vector<std::string> Captions(const os::fake::FakeUi::Popup& popup) {
  std::vector<std::string> out;
  for (const auto& item : popup.items) out.push_back(item.caption);
  return out;
}

TEST_F(AppTest, IconIsDeafWhileStartingAndOpensTheMenuAfterwards) {
  // StartProgram does not settle, so the start-up is still under way: both mouse events return
  // true yet open no popup and no About.
  ASSERT_TRUE(StartProgram());
  // The window still shows the start-up.
  EXPECT_TRUE(ui.TrayMouse(os::kTrayRightDown));
  EXPECT_TRUE(ui.TrayMouse(os::kTrayLeftDoubleClick));
  EXPECT_TRUE(ui.popups().empty());
  EXPECT_FALSE(ui.Visible("TaboutForm"));
  // As long as the link counts as starting, even with the window hidden.
  platform.loop.RunFor(600);
  // After 600 ms the window is hidden, but slStarting alone still keeps the menu shut; the link is
  // set back to attached for the rest of the test.
  Rudir().skypeLink = slStarting;
  ui.TrayMouse(os::kTrayRightDown);
  EXPECT_TRUE(ui.popups().empty());
  Rudir().skypeLink = slAttached;

  // The popup must appear at the cursor, as the coordinates checked below show.
  ui.cursor = os::ScreenPoint{612, 455};
  ui.TrayMouse(os::kTrayRightDown);
  ASSERT_EQ(ui.popups().size(), 1u);
  const auto& popup = ui.popups()[0];
  EXPECT_EQ(Captions(popup), (std::vector<std::string>{"Autoaway off", "About", "Exit"}));
  EXPECT_TRUE(popup.items[0].checked);
  EXPECT_FALSE(popup.items[1].checked);
  EXPECT_EQ(popup.at.x, 612);
  EXPECT_EQ(popup.at.y, 455);
  // The window comes to the foreground before the menu pops up.
  const auto& log = ui.log();
  ASSERT_GE(log.size(), 2u);
  // The foreground entry is one before the last, i.e. it precedes the popup itself.
  EXPECT_EQ(log[log.size() - 2], "foreground TMainForm");
  // Other mouse messages do nothing.
  ui.TrayMouse(512);
  ui.TrayMouse(513);
  EXPECT_EQ(ui.popups().size(), 1u);
}

TEST_F(AppTest, AutoawayItemTogglesTwice) {
  StartAndSettle();
  skype->ClearLog();
  // The item is chosen before the right-click that opens the menu, so that popup picks it; the
  // first pick sends ON from a checked item, the second OFF from an unchecked one, leaving the
  // check where it began.
  ui.ChooseMenuItem(miAutoawayOff);
  ui.TrayMouse(os::kTrayRightDown);
  ui.ChooseMenuItem(miAutoawayOff);
  ui.TrayMouse(os::kTrayRightDown);
  EXPECT_EQ(skype->Commands(), (std::vector<std::string>{"SET AUTOAWAY ON", "SET AUTOAWAY OFF"}));
  ASSERT_EQ(ui.popups().size(), 2u);
  EXPECT_TRUE(ui.popups()[0].items[0].checked);
  EXPECT_FALSE(ui.popups()[1].items[0].checked);
  EXPECT_TRUE(AutoAwayOffChecked());
}

TEST_F(AppTest, AboutFromMenuAndIconThenHiddenByItsPicture) {
  StartAndSettle();
  // The About texts are set before the form is ever shown.
  EXPECT_EQ(ui.Text("TaboutForm", ""), "KT6100");
  EXPECT_EQ(ui.Text("TaboutForm", "Label1"), "Ver 3.7.0");
  EXPECT_EQ(ui.Text("TaboutForm", "Label2"), kNoticeText);
  ui.ChooseMenuItem(miAbout);
  ui.TrayMouse(os::kTrayRightDown);
  EXPECT_TRUE(ui.Visible("TaboutForm"));
  EXPECT_EQ(AboutStatus(), "KT6100 connected");

  // A double-click while it shows brings it to the front, no second one.
  ui.TrayMouse(os::kTrayLeftDoubleClick);
  EXPECT_EQ(ui.log().back(), "front TaboutForm");
  // Counting "show TaboutForm" lines proves the double-click only brought the existing form to the
  // front.
  int shows = 0;
  for (const auto& line : ui.log()) shows += line == "show TaboutForm";
  EXPECT_EQ(shows, 1);

  ui.Click("TaboutForm", "Image1");
  EXPECT_FALSE(ui.Visible("TaboutForm"));
  ui.TrayMouse(os::kTrayLeftDoubleClick);
  EXPECT_TRUE(ui.Visible("TaboutForm"));
  // Its close box hides it; it stays for the next time.
  EXPECT_TRUE(ui.RequestClose("TaboutForm"));
  EXPECT_FALSE(ui.Visible("TaboutForm"));
  // A nonzero Find means the closed form still exists and is reused.
  EXPECT_NE(ui.Find("TaboutForm"), 0u);
}

TEST_F(AppTest, StatusTextFollowsSkype) {
  // With attach refused, the About status and exactly one message both say so.
  skype->SetAttachMode(sim::AttachMode::kRefused);
  StartAndSettle();
  EXPECT_EQ(AboutStatus(), "Access to SKYPE is rejected");
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].text, "Access to SKYPE is rejected, please try again");
}

TEST_F(AppTest, ExitWhileIdleAsksNothing) {
  StartAndSettle();
  skype->ClearLog();
  // Exit comes 1000 ms after settling; with no call it asks nothing and sends only the autoaway
  // command.
  platform.loop.At(platform.clock.now() + 1000, [this] {
    ui.ChooseMenuItem(miExit);
    ui.TrayMouse(os::kTrayRightDown);
  });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_TRUE(ui.messages().empty());
  EXPECT_EQ(skype->Commands(), std::vector<std::string>{"SET AUTOAWAY ON"});
  // Only after EndProgram is the icon gone, the main form destroyed last and system.held empty.
  EndProgram();
  EXPECT_FALSE(ui.trayShown());
  EXPECT_EQ(ui.log().back(), "destroy TMainForm");
  EXPECT_TRUE(system.held.empty());
}

TEST_F(AppTest, WholeRunEndsWithZeroAndRemovesTheIcon) {
  // The time 10000 is absolute, not after the current clock, since ProgramEntry runs start-up
  // itself.
  platform.loop.At(10000, [this] {
    ui.ChooseMenuItem(miExit);
    ui.TrayMouse(os::kTrayRightDown);
  });
  EXPECT_EQ(ProgramEntry(), 0);
  EXPECT_EQ(App().exitReason, erNone);
  EXPECT_FALSE(ui.trayShown());
  EXPECT_TRUE(system.held.empty());
  EXPECT_EQ(ui.Find("TMainForm"), 0u);
}

class ExitDuringCallTest : public AppTest {
 protected:
  void SetUp() override {
    StartAndSettle();
    call = skype->IncomingCall("alice", "Alice");
    RudirState& s = Rudir();
    s.callState = csConnected;
    s.callId = call;
    s.engagedHandset = 2;
    skype->ClearLog();
    // Base().calls is cleared too, so the release sent by exit is the only entry.
    Base().calls.clear();
  }
  void ChooseExit() {
    ui.ChooseMenuItem(miExit);
    ui.TrayMouse(os::kTrayRightDown);
  }
  int32_t call = 0;
};

TEST_F(ExitDuringCallTest, NoLeavesEverything) {
  ui.Answer(os::MessageAnswer::kNo);
  platform.loop.At(platform.clock.now() + 100, [this] { ChooseExit(); });
  platform.loop.At(platform.clock.now() + 5000, [] { os::loop().Quit(7); });
  // 7 from the 5000 ms quit shows the No left the program running; call id, engaged handset, base
  // calls and icon all stay as they were.
  EXPECT_EQ(RunProgram(), 7);  // still running after the answer
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].text, "Another user is currently using the phone; are you sure you want to exit?");
  EXPECT_EQ(ui.messages()[0].caption, "KT6100");
  EXPECT_EQ(ui.messages()[0].style, os::MessageStyle::kYesNo);
  EXPECT_TRUE(ui.messages()[0].owned);
  EXPECT_TRUE(skype->Commands().empty());
  EXPECT_TRUE(Base().calls.empty());
  EXPECT_EQ(Rudir().callId, call);
  EXPECT_EQ(Rudir().engagedHandset, 2);
  EXPECT_TRUE(ui.trayShown());
}

TEST_F(ExitDuringCallTest, YesFinishesTheCallsAndReleasesTheHandset) {
  ui.Answer(os::MessageAnswer::kYes);
  platform.loop.At(platform.clock.now() + 100, [this] { ChooseExit(); });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(skype->Commands(), (std::vector<std::string>{"SET CALL " + std::to_string(call) + " STATUS FINISHED",
                                                          "SET AUTOAWAY ON"}));
  EXPECT_EQ(Rudir().callId, 0);
  // Yes finishes the call, clears callId and releases the engaged handset 2.
  EXPECT_EQ(Base().calls, std::vector<std::string>{"RELEASE_ind 2 0"});
}

TEST_F(ExitDuringCallTest, RingingCallAloneAsksAndReleasesHandsetZero) {
  RudirState& s = Rudir();
  s.callId = 0;
  s.engagedHandset = 0;
  s.callState = csOffered;
  // A ringing call with no call id or engaged handset still asks once, ExitConfirmation returns
  // false, and handset 0 is released.
  EXPECT_FALSE(App().mainForm->ExitConfirmation());
  EXPECT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(Base().calls, std::vector<std::string>{"RELEASE_ind 0 0"});
}

TEST_F(AppTest, CloseRequestsHideAShowingDialogFirst) {
  // With no base the connect dialog shows at start; About is opened as well.
  Base().present = false;
  StartAndSettle();
  ASSERT_TRUE(ui.Visible("TwarnForm1"));
  ui.TrayMouse(os::kTrayLeftDoubleClick);
  ASSERT_TRUE(ui.Visible("TaboutForm"));

  int closes = 0;
  platform.loop.At(platform.clock.now() + 100, [&] {
    // About first, then the connect-the-base dialog, then the window goes.
    for (; closes < 3; ++closes) {
      // Each refused close hides one dialog, About first and then TwarnForm1; only the third
      // request is granted, which ends RunProgram with 0.
      const bool granted = ui.RequestClose("TMainForm");
      if (closes == 0) {
        EXPECT_FALSE(granted);
        EXPECT_FALSE(ui.Visible("TaboutForm"));
        EXPECT_TRUE(ui.Visible("TwarnForm1"));
      } else if (closes == 1) {
        EXPECT_FALSE(granted);
        EXPECT_FALSE(ui.Visible("TwarnForm1"));
      } else {
        EXPECT_TRUE(granted);
      }
    }
  });
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(closes, 3);
}

TEST_F(AppTest, ExitWithAboutShowingStillEnds) {
  StartAndSettle();
  ui.TrayMouse(os::kTrayLeftDoubleClick);
  platform.loop.At(platform.clock.now() + 100, [this] {
    ui.ChooseMenuItem(miExit);
    ui.TrayMouse(os::kTrayRightDown);
  });
  EXPECT_EQ(RunProgram(), 0);
  // Exit still ends with 0 while About shows, and About ends hidden.
  EXPECT_FALSE(ui.Visible("TaboutForm"));
}

TEST_F(AppTest, ConnectBaseDialogOkHidesItUntilTheBaseIsLostAgain) {
  Base().present = false;
  StartAndSettle();
  ui.Click("TwarnForm1", "OKButton");
  EXPECT_FALSE(ui.Visible("TwarnForm1"));
  // 4000 ms of failed retries leave the dismissed dialog hidden.
  platform.loop.RunFor(4000);  // failed retries show nothing
  EXPECT_FALSE(ui.Visible("TwarnForm1"));
  // The phone logic shows it again 5 s after a loss.
  ShowConnectBaseDialog(true);
  EXPECT_TRUE(ui.Visible("TwarnForm1"));
}

TEST_F(AppTest, PowerNoticesReachTheWindow) {
  StartAndSettle();
  RudirState& s = Rudir();
  s.engagedHandset = 3;
  Base().calls.clear();
  // A suspend notice releases the engaged handset, here 3, as "RELEASE_ind 3 0".
  platform.power.Inject(os::kPowerSuspend);
  EXPECT_EQ(Base().calls, std::vector<std::string>{"RELEASE_ind 3 0"});
}

}  // namespace
}  // namespace kt_app_test
