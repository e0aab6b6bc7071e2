// The Skype link on the fake bus: discovery, the attach table, sending,
// waiting for an answer, the window filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/platform.h"
#include "rudir/rudir.h"
#include "skype/transport.h"
#include "tests/support/phone_fixture.h"

using kt_test::EniCalls;
using kt_test::PhoneTest;

namespace {

// Helpers that feed messages straight into SkypeWindowHook as if the bus had delivered them, so
// each test can play the client's part without a real window exchange.
class TransportTest : public PhoneTest {
 protected:
  // Builds the attach message using the id registered at discovery. The sender window goes in the
  // first parameter slot and the attach status in the second.
  uint64_t Attach(uint64_t status, os::WindowHandle from) {
    return SkypeWindowHook(os::Message{SkypeLink().attachMessage, from, status, nullptr});
  }
  // Wraps the bytes in a copy block with id 0 and hands it over as kWmCopyData from `from`. The
  // block lives on this frame only while the hook call runs.
  uint64_t CopyData(os::WindowHandle from, const std::vector<uint8_t>& bytes) {
    const os::CopyData copy{0, bytes};
    return SkypeWindowHook(os::Message{os::kWmCopyData, from, 0, &copy});
  }
};

// An attachAnswer of -1 keeps the scripted client from answering the broadcast, so the link stays
// at asDiscovering with no Skype window until the test sends status 0 itself. The hook returns 1
// to say it took the message, and it records the sender as the Skype window.
TEST_F(TransportTest, DiscoveryBroadcastsTheReplyWindowAndAttaches) {
  skype.attachAnswer = -1;
  Rudir().skypeLink = slNotAttached;
  EXPECT_EQ(SkypeDiscover(MainWindow()), asDiscovering);
  ASSERT_EQ(skype.discoveries.size(), 1u);
  EXPECT_EQ(skype.discoveries[0], MainWindow());
  EXPECT_EQ(SkypeLink().skypeWindow, 0u);

  EXPECT_EQ(Attach(0, skype.window()), 1u);
  EXPECT_EQ(SkypeLink().skypeWindow, skype.window());
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  EXPECT_EQ(Rudir().skypeLink, slAttached);
}

// When the window messages cannot be registered, discovery returns 0 at once, broadcasts nothing
// and leaves the status at asNeverDiscovered.
TEST_F(TransportTest, DiscoveryWithoutRegisteredMessagesDoesNothing) {
  platform.windows.FailRegistration(true);
  EXPECT_EQ(SkypeDiscover(MainWindow()), 0);
  EXPECT_TRUE(skype.discoveries.empty());
  EXPECT_EQ(SkypeLink().attachStatus, asNeverDiscovered);
}

// One row of the attach table: the attach and link states forced before the message, the status
// sent, the states expected after, how many timers the message adds, and how many message boxes
// appear in total.
struct AttachRow {
  const char* name;
  uint8_t attachBefore;
  uint8_t linkBefore;
  uint64_t status;
  uint8_t attachAfter;
  uint8_t linkAfter;
  size_t timersAfter;  // startup or re-discover timer pending
  size_t messageBoxes;
};

class AttachTable : public TransportTest, public ::testing::WithParamInterface<AttachRow> {};

// Discovery runs first so that the attach message id exists. The states are then overwritten with
// the row's, and timers are counted beforehand so that only the ones this message adds are
// compared.
TEST_P(AttachTable, Row) {
  const AttachRow& row = GetParam();
  skype.attachAnswer = -1;
  SkypeDiscover(MainWindow());
  SkypeLink().attachStatus = row.attachBefore;
  Rudir().skypeLink = row.linkBefore;
  const size_t timersBefore = platform.timers.count();

  EXPECT_EQ(Attach(row.status, skype.window()), 1u);
  EXPECT_EQ(SkypeLink().attachStatus, row.attachAfter);
  EXPECT_EQ(Rudir().skypeLink, row.linkAfter);
  EXPECT_EQ(platform.timers.count() - timersBefore, row.timersAfter);
  EXPECT_EQ(ui.messages().size(), row.messageBoxes);
}

// Status 0 attaches, but starts the startup timer only on the first success. Status 1 marks
// pending only while not yet attached, 2 refuses with one message box, and 3 gives asNotAvailable.
// 0x8001 starts a re-discover timer only while unattached, and any other status, such as 7,
// changes nothing. The hook returns 1 in every row.
INSTANTIATE_TEST_SUITE_P(
    Transport, AttachTable,
    ::testing::Values(
        AttachRow{"SuccessStartsTheStartupQueries", asDiscovering, slNotAttached, 0, asAttached, slAttached, 1, 0},
        AttachRow{"RepeatedSuccessDoesNotRestartThem", asAttached, slAttached, 0, asAttached, slAttached, 0, 0},
        AttachRow{"PendingWhileDiscovering", asDiscovering, slNotAttached, 1, asPending, slNotAttached, 0, 0},
        AttachRow{"PendingAfterSuccessIsIgnored", asAttached, slAttached, 1, asAttached, slAttached, 0, 0},
        AttachRow{"RefusedShowsTheMessage", asPending, slNotAttached, 2, asRefused, slNotAttached, 0, 1},
        AttachRow{"NotAvailable", asDiscovering, slNotAttached, 3, asNotAvailable, slNotAttached, 0, 0},
        AttachRow{"ApiBackWhileUnattachedRediscovers", asDiscovering, slNotAttached, 0x8001, asDiscovering,
                  slNotAttached, 1, 0},
        AttachRow{"ApiBackWhileAttachedDoesNothing", asAttached, slAttached, 0x8001, asAttached, slAttached, 0, 0},
        AttachRow{"UnknownStatusDoesNothing", asDiscovering, slNotAttached, 7, asDiscovering, slNotAttached, 0,
                  0}),
    [](const ::testing::TestParamInfo<AttachRow>& row) { return std::string(row.param.name); });

// With attachAnswer 2 the client refuses inside the discovery broadcast itself. By the time
// SkypeDiscover returns, the owned message box and the shorter status line are both there.
TEST_F(TransportTest, RefusalIsShownOverTheMainWindowAndInTheStatus) {
  skype.attachAnswer = 2;
  Rudir().baseConnected = 1;
  SkypeDiscover(MainWindow());
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].text, "Access to SKYPE is rejected, please try again");
  EXPECT_EQ(ui.messages()[0].caption, "KT6100");
  EXPECT_TRUE(ui.messages()[0].owned);
  ASSERT_FALSE(view.statusTexts.empty());
  EXPECT_EQ(view.statusTexts.back(), "Access to SKYPE is rejected");
}

// Two 0x8001 notices in a row arm only one timer. It fires at exactly 1000 ms, broadcasts once and
// is gone, so 5 more seconds bring no third discovery.
TEST_F(TransportTest, RediscoverTimerBroadcastsOnceAfterASecond) {
  skype.attachAnswer = -1;
  SkypeDiscover(MainWindow());
  Attach(0x8001, skype.window());
  Attach(0x8001, skype.window());  // still pending: no second timer
  platform.loop.RunFor(999);
  EXPECT_EQ(skype.discoveries.size(), 1u);
  platform.loop.RunFor(1);
  EXPECT_EQ(skype.discoveries.size(), 2u);
  platform.loop.RunFor(5000);
  EXPECT_EQ(skype.discoveries.size(), 2u);
  EXPECT_EQ(platform.timers.count(), 0u);
}

// Here the scripted client answers discovery, so the startup queries run after 500 ms and send the
// name once. callState and callId are then set so that the reset on the new client's notice can be
// seen.
TEST_F(TransportTest, AClientAnnouncedFromAnotherWindowIsAttachedAnewAndToldWhoWeAre) {
  Rudir().baseConnected = 1;
  Rudir().skypeLink = slNotAttached;
  SkypeDiscover(MainWindow());
  platform.loop.RunFor(500);
  ASSERT_EQ(std::count(skype.commands.begin(), skype.commands.end(), "NAME Tarnidesk"), 1);
  Rudir().callState = csConnected;
  Rudir().callId = 57;

  // A client started anew under another window: the calls of the old one
  // are gone with it, and the new one is named and told the protocol.
  skype.attachAnswer = -1;  // the old client has gone
  kt_test::ScriptedSkype restarted;
  // A 0x8001 from a window other than the known one drops the link and clears the call state and
  // id at once, before any rediscovery.
  Attach(0x8001, restarted.window());
  EXPECT_EQ(Rudir().skypeLink, slNotAttached);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  // First 1000 ms for the re-discover timer, after which the restarted client attaches, then 500
  // ms for its startup timer, which sends the name and the protocol.
  platform.loop.RunFor(1000 + 500);
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  EXPECT_EQ(std::count(restarted.commands.begin(), restarted.commands.end(), "NAME Tarnidesk"), 1);
  EXPECT_EQ(std::count(restarted.commands.begin(), restarted.commands.end(), "PROTOCOL 2"), 1);
}

// Success arms a single startup timer. After 499 ms nothing has been sent; at 500 ms the whole
// query sequence runs within that tick, shows one status text and leaves no timer behind, so a
// further minute sends the name no second time.
TEST_F(TransportTest, StartupTimerRunsTheQueriesOnceAfterHalfASecond) {
  Rudir().baseConnected = 1;
  Rudir().skypeLink = slNotAttached;
  SkypeDiscover(MainWindow());
  ASSERT_EQ(Rudir().skypeLink, slAttached);
  EXPECT_EQ(platform.timers.count(), 1u);
  platform.loop.RunFor(499);
  EXPECT_TRUE(skype.commands.empty());
  platform.loop.RunFor(1);  // the whole sequence runs inside, in virtual time
  ASSERT_FALSE(skype.commands.empty());
  EXPECT_EQ(skype.commands.front(), "NAME Tarnidesk");
  ASSERT_EQ(view.statusTexts.size(), 1u);
  EXPECT_EQ(view.statusTexts[0], "KT6100 connected");
  EXPECT_EQ(platform.timers.count(), 0u);
  platform.loop.RunFor(60000);
  EXPECT_EQ(std::count(skype.commands.begin(), skype.commands.end(), "NAME Tarnidesk"), 1);
}

// A notice is received first so that received and lastReceived hold something. With the link
// forced to slNotAttached, SkypeSend returns 1, clears both fields and puts nothing on the bus.
TEST_F(TransportTest, SendBeforeAttachSendsNothingAndForgetsTheLastText) {
  AttachSkype();
  skype.Notify(MainWindow(), "USERSTATUS ONLINE");
  ASSERT_TRUE(SkypeLink().received);
  Rudir().skypeLink = slNotAttached;
  EXPECT_EQ(SkypeSend("GET USERSTATUS"), 1);
  EXPECT_FALSE(SkypeLink().received);
  EXPECT_TRUE(SkypeLink().lastReceived.empty());
  EXPECT_TRUE(skype.commands.empty());
}

// The client window is swapped for a probe that records the copy block, showing that the text goes
// out with its zero byte: four letters become five bytes. A return of 0 marks a send that went
// out.
TEST_F(TransportTest, SendCarriesTheTextWithItsTerminator) {
  AttachSkype();
  std::vector<uint8_t> seen;
  platform.windows.Destroy(skype.window());
  const os::WindowHandle probe = os::windows().Create([&](const os::Message& m) -> uint64_t {
    if (m.copy != nullptr) seen.assign(m.copy->bytes.begin(), m.copy->bytes.end());
    return 1;
  });
  SkypeLink().skypeWindow = probe;
  EXPECT_EQ(SkypeSend("PING"), 0);
  EXPECT_EQ(seen, (std::vector<uint8_t>{'P', 'I', 'N', 'G', 0}));
}

// copyDataResult 0 makes the client refuse the block. SkypeSend still returns 0, broadcasts
// discovery a second time and spends 10 ms of virtual clock, but it keeps the window and
// asAttached and does not send the command again.
TEST_F(TransportTest, RefusedSendRediscoversWithoutChangingTheLink) {
  AttachSkype();
  skype.copyDataResult = 0;
  skype.attachAnswer = -1;
  const uint64_t before = platform.clock.now();
  EXPECT_EQ(SkypeSend("GET USERSTATUS"), 0);
  EXPECT_EQ(skype.discoveries.size(), 2u);
  EXPECT_EQ(platform.clock.now() - before, 10u);
  EXPECT_EQ(SkypeLink().skypeWindow, skype.window());
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  EXPECT_EQ(skype.commands.size(), 1u);  // not repeated
}

// Sending to a destroyed window also returns 0, and the gone handle stays recorded as skypeWindow.
TEST_F(TransportTest, SendToAClientThatHasGoneRediscovers) {
  AttachSkype();
  skype.attachAnswer = -1;
  const os::WindowHandle gone = skype.window();
  platform.windows.Destroy(gone);
  EXPECT_EQ(SkypeSend("GET USERSTATUS"), 0);
  EXPECT_EQ(SkypeLink().skypeWindow, gone);
}

// The scripted reply answers inside the send, so the wait ends with no virtual time spent.
// lastReceived then holds that answer, not the ERROR line given to other commands.
TEST_F(TransportTest, SendAndWaitEndsOnTheFirstAnswer) {
  AttachSkype();
  skype.reply = [](const std::string& command) {
    return std::vector<std::string>{command == "GET USERSTATUS" ? "USERSTATUS AWAY" : "ERROR 2"};
  };
  const uint64_t before = platform.clock.now();
  EXPECT_EQ(SkypeSendAndWait("GET USERSTATUS"), 0);
  EXPECT_EQ(platform.clock.now() - before, 0u);  // the answer came inside the send
  EXPECT_EQ(SkypeLink().lastReceived, "USERSTATUS AWAY");
}

// An answer scheduled 300 ms later ends the wait exactly then, advancing the clock by 300.
TEST_F(TransportTest, SendAndWaitEndsOnALateAnswer) {
  AttachSkype();
  const os::WindowHandle main = MainWindow();
  platform.loop.At(platform.clock.now() + 300, [&] { skype.Notify(main, "USERSTATUS NA"); });
  const uint64_t before = platform.clock.now();
  EXPECT_EQ(SkypeSendAndWait("GET USERSTATUS"), 0);
  EXPECT_EQ(platform.clock.now() - before, 300u);
  EXPECT_EQ(SkypeLink().lastReceived, "USERSTATUS NA");
}

// With no answer at all, the wait runs the clock for 8000 ms, still returns 0 and leaves received
// false.
TEST_F(TransportTest, SendAndWaitGivesUpAfterAboutEightSeconds) {
  AttachSkype();
  const uint64_t before = platform.clock.now();
  EXPECT_EQ(SkypeSendAndWait("GET USERSTATUS"), 0);
  EXPECT_EQ(platform.clock.now() - before, 8000u);
  EXPECT_FALSE(SkypeLink().received);
}

// While unattached, SkypeSendAndWait returns 1 and does not move the clock from 0.
TEST_F(TransportTest, SendAndWaitUnattachedReturnsAtOnce) {
  EXPECT_EQ(SkypeSendAndWait("GET USERSTATUS"), 1);
  EXPECT_EQ(platform.clock.now(), 0u);
}

// Blocks from any window other than the known Skype window are answered 1, yet they never set
// received.
TEST_F(TransportTest, CopyDataFromAnotherWindowIsDroppedButTaken) {
  AttachSkype();
  EXPECT_EQ(CopyData(MainWindow(), {'X', 0}), 1u);
  EXPECT_FALSE(SkypeLink().received);
  SkypeLink().skypeWindow = 0;  // no Skype window known: nothing is Skype's
  EXPECT_EQ(CopyData(0, {'X', 0}), 1u);
  EXPECT_FALSE(SkypeLink().received);
}

// Each accepted block is copied up to its first zero byte or its end. A block without a terminator
// still reads whole, bytes above 127 are kept as they came, and exactly kMaxCopyDataBytes is
// accepted.
TEST_F(TransportTest, CopyDataBlocksBecomeZeroTerminatedCopies) {
  AttachSkype();
  struct Case {
    std::vector<uint8_t> bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{'A', 'B'}, "AB"},            // no terminator
      {{'A', 0, 'B', 0}, "A"},       // stops at the first zero
      {{0xC3, 0xA9, 0}, "\xC3\xA9"}, // UTF-8 as it came
      {std::vector<uint8_t>(os::kMaxCopyDataBytes, 'x'), std::string(os::kMaxCopyDataBytes, 'x')},
  };
  for (const Case& c : cases) {
    // received is reset before each case so that a true left over from the previous case cannot
    // make this one pass.
    SkypeLink().received = false;
    EXPECT_EQ(CopyData(skype.window(), c.bytes), 1u);
    EXPECT_TRUE(SkypeLink().received);
    EXPECT_EQ(SkypeLink().lastReceived, c.text);
  }
  SkypeLink().received = false;
  // A block one byte over the limit is still answered 1 by the hook but is not taken as text.
  EXPECT_EQ(CopyData(skype.window(), std::vector<uint8_t>(os::kMaxCopyDataBytes + 1, 'x')), 1u);
  EXPECT_FALSE(SkypeLink().received);
}

// The bus itself also refuses a block one byte over the limit, returning 0 to the sender.
TEST_F(TransportTest, OversizedBlocksAreRefusedOnTheBus) {
  AttachSkype();
  const std::vector<uint8_t> big(os::kMaxCopyDataBytes + 1, 'x');
  EXPECT_EQ(os::windows().SendCopyData(MainWindow(), skype.window(), 0, big), 0u);
  EXPECT_FALSE(SkypeLink().received);
}

// One power notice: the event in the first parameter, the call state and engaged handset forced
// before it, and the ENI calls expected, in order.
struct PowerRow {
  uint64_t event;
  uint8_t callState;
  uint8_t engaged;
  std::vector<std::string> eni;
};

// Suspend while offered or alerting releases the call on handset 0, and while connected on the
// engaged handset. Alerting with a handset still engaged releases both 0 and that handset, and
// idle releases nothing. Both resume events start the same two timers, and an unknown event does
// nothing. The hook returns 0 in every case.
TEST_F(TransportTest, PowerNoticesAreActedOnAndPassedOn) {
  const std::vector<PowerRow> rows = {
      {os::kPowerSuspend, csOffered, 0, {"RELEASE_ind 0 0"}},
      {os::kPowerSuspend, csAlerting, 0, {"RELEASE_ind 0 0"}},
      {os::kPowerSuspend, csConnected, 3, {"RELEASE_ind 3 0"}},
      // A call rings while a handset is still engaged from the call before.
      {os::kPowerSuspend, csAlerting, 2, {"RELEASE_ind 0 0", "RELEASE_ind 2 0"}},
      {os::kPowerSuspend, csIdle, 0, {}},
      {os::kPowerResumeCritical, csIdle, 0, {"Timer 11 10", "Timer 13 12000"}},
      {os::kPowerResumeSuspend, csConnected, 2, {"Timer 11 10", "Timer 13 12000"}},
      {10, csOffered, 2, {}},
  };
  // EniCalls is cleared for each row so that each row's list stands on its own.
  for (const PowerRow& row : rows) {
    Rudir().callState = row.callState;
    Rudir().engagedHandset = row.engaged;
    EniCalls().clear();
    EXPECT_EQ(SkypeWindowHook(os::Message{os::kWmPowerBroadcast, row.event, 0, nullptr}), 0u);
    EXPECT_EQ(EniCalls(), row.eni) << "event " << row.event << " state " << int(row.callState);
  }
}

// Registering the main window with the power service routes an injected resume through the
// platform into the filter, which gives the same two timer calls as a direct message.
TEST_F(TransportTest, PowerNoticesReachTheFilterThroughThePlatform) {
  os::power().Notify(MainWindow());
  platform.power.Inject(os::kPowerResumeSuspend);
  EXPECT_EQ(EniCalls(), (std::vector<std::string>{"Timer 11 10", "Timer 13 12000"}));
}

// A message id that is neither copy data, power nor the attach message returns 0.
TEST_F(TransportTest, OtherMessagesAreNotForTheFilter) {
  EXPECT_EQ(SkypeWindowHook(os::Message{0x0400, 1, 2, nullptr}), 0u);
  // Before discovery no attach message is known; id 0 is not it.
  EXPECT_EQ(SkypeWindowHook(os::Message{0, 1, 0, nullptr}), 0u);
}

}  // namespace
