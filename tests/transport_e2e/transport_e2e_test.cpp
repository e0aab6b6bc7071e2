// The Skype link between two real processes on a private session bus: this
// one runs the transport behind its main window, a winmsg_peer plays the
// Skype client.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <string>

#include "handset/binding.h"
#include "os/linux_backend.h"
#include "os/platform.h"
#include "os/windows.h"
#include "rudir/rudir.h"
#include "skype/transport.h"
#include "tests/os_linux/support.h"

namespace {

using kt::test::Peer;
using kt::test::PumpUntil;

class TransportE2E : public ::testing::Test {
 protected:
  TransportE2E() {
    ResetSkypeTransport();
    ResetRudirModule();
    ResetHandsetBinding();
    main_ = os::windows().Create([](const os::Message& m) { return SkypeWindowHook(m); });
  }
  ~TransportE2E() override {
    os::windows().Destroy(main_);
    ResetSkypeTransport();
    ResetRudirModule();
  }

  // Discovery answered by the peer (whose window is given); the start-up
  // queries are not started.
  void Attach(os::WindowHandle peerWindow) {
    ASSERT_NE(peerWindow, 0u);
    Rudir().skypeLink = slAttached;
    SkypeForgetMessages();
    ASSERT_EQ(SkypeDiscover(main_), asDiscovering);
    ASSERT_TRUE(PumpUntil([] { return SkypeLink().attachStatus == asAttached; }, 5000));
    ASSERT_NE(SkypeLink().skypeWindow, 0u);
  }

  os::WindowHandle main_ = 0;
};

TEST_F(TransportE2E, AttachAndACommandAnsweredBeforeTheSendReturns) {
  Peer peer({"client"});
  const os::WindowHandle client = peer.Window();
  Attach(client);
  EXPECT_EQ(SkypeLink().skypeWindow, client);
  EXPECT_EQ(SkypeSend("GET USERSTATUS"), 0);
  // The peer sent its answer (the same text) back inside our send.
  EXPECT_TRUE(SkypeLink().received);
  EXPECT_EQ(SkypeLink().lastReceived, "GET USERSTATUS");
}

TEST_F(TransportE2E, ForgedCopyDataIsRefused) {
  Peer peer({"client"});
  const os::WindowHandle client = peer.Window();
  Attach(client);
  SkypeLink().received = false;
  // Another process claims to send from the Skype client's window.
  char target[32], from[32];
  std::snprintf(target, sizeof target, "%llx", static_cast<unsigned long long>(main_));
  std::snprintf(from, sizeof from, "%llx", static_cast<unsigned long long>(client));
  QElapsedTimer clock;
  clock.start();
  Peer forger({"call", target, from, "16"});
  EXPECT_EQ(forger.ReadLine(), "result 0");
  EXPECT_LT(clock.elapsed(), 4000);  // refused, not timed out
  EXPECT_FALSE(SkypeLink().received);
}

TEST_F(TransportE2E, ClientThatHasGoneGivesZeroAtOnce) {
  Peer peer({"client"});
  Attach(peer.Window());
  peer.End();
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(SkypeSend("GET USERSTATUS"), 0);  // nothing taken: re-discovery instead
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_FALSE(SkypeLink().received);
}

TEST_F(TransportE2E, SilentClientGivesZeroAfterTheTimeLimit) {
  Peer client({"client"});
  Attach(client.Window());
  Peer silent({"silent"});
  const os::WindowHandle silentWindow = silent.Window();
  ASSERT_NE(silentWindow, 0u);
  SkypeLink().skypeWindow = silentWindow;
  QElapsedTimer clock;
  clock.start();
  const uint64_t result = os::windows().SendCopyData(silentWindow, main_, 0, std::span<const uint8_t>());
  const qint64 waited = clock.elapsed();
  EXPECT_EQ(result, 0u);
  EXPECT_GE(waited, 4900);
  EXPECT_LT(waited, 7000);
}

TEST_F(TransportE2E, AClientStartedAnewWhileAttachedIsAttachedAgain) {
  Peer old({"client"});
  const os::WindowHandle oldWindow = old.Window();
  Attach(oldWindow);
  old.End();
  // The client comes back under another process and says so; nothing is
  // sent meanwhile that could notice the old one has gone.
  char own[32];
  std::snprintf(own, sizeof own, "%llx", static_cast<unsigned long long>(main_));
  Peer restarted({"client", "0", own});
  const os::WindowHandle newWindow = restarted.Window();
  ASSERT_NE(newWindow, 0u);
  EXPECT_TRUE(PumpUntil([&] { return SkypeLink().skypeWindow == newWindow; }, 5000));
  EXPECT_EQ(SkypeLink().attachStatus, asAttached);
  EXPECT_EQ(SkypeSend("GET USERSTATUS"), 0);
  EXPECT_EQ(SkypeLink().lastReceived, "GET USERSTATUS");
}

TEST_F(TransportE2E, TheAttachedClientAnnouncingItselfAgainChangesNothing) {
  // Its own announcement while attached is no new client: no discovery.
  Peer peer({"client"});
  const os::WindowHandle client = peer.Window();
  Attach(client);
  int discovers = 0;
  const os::WindowHandle watcher = os::windows().Create([&](const os::Message& m) -> uint64_t {
    if (m.id == SkypeLink().discoverMessage) ++discovers;
    return 0;
  });
  os::windows().Send(main_, SkypeLink().attachMessage, client, 0x8001);
  PumpUntil([] { return false; }, 1500);
  EXPECT_EQ(discovers, 0);
  EXPECT_EQ(SkypeLink().skypeWindow, client);
  os::windows().Destroy(watcher);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  os::LinuxBackend backend(argc, argv, false);
  return RUN_ALL_TESTS();
}
