// Window messages between real processes on the session bus, and the power
// notices from the (stand-in) system bus.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QMap>
#include <QStringList>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "os/loop.h"
#include "os/platform.h"
#include "os/power.h"
#include "os/processes.h"
#include "os/timers.h"
#include "os/windows.h"
#include "support.h"

namespace {

using kt::test::Peer;
using kt::test::PumpUntil;

// Formats a handle in base 16; the peers take window handles in this form as arguments, and
// failure messages print them the same way.
std::string Hex(os::WindowHandle window) { return QString::number(window, 16).toStdString(); }

// One message as this fixture's window saw it; `data` and `bytes` are filled only for messages
// that carry a copy block and stay 0 and empty otherwise.
struct Received {
  uint32_t id;
  uint64_t wparam;
  uint64_t lparam;
  uint64_t data;
  std::vector<uint8_t> bytes;
};

// One window of this process that records what reaches it; `react`, when
// set, decides its answer.
class WinMsg : public ::testing::Test {
 protected:
  // Registers both message names before the window exists, so `attach` and `discover` hold the ids
  // the peers' messages will carry. The handler records every message and answers with `react`, or
  // 1 when no `react` is set.
  void SetUp() override {
    attach = os::windows().Register("SkypeControlAPIAttach");
    discover = os::windows().Register("SkypeControlAPIDiscover");
    // The handler captures `this`, so `got` and `react` must outlive the window; TearDown destroys
    // the window before the fixture goes away.
    window = os::windows().Create([this](const os::Message& m) -> uint64_t {
      Received r{m.id, m.wparam, m.lparam, 0, {}};
      // `copy` is null for every message that is not a copy-data block.
      if (m.copy != nullptr) {
        r.data = m.copy->data;
        r.bytes.assign(m.copy->bytes.begin(), m.copy->bytes.end());
      }
      got.push_back(r);
      // The default answer of 1 is what a peer's send sees from this window unless a test sets
      // `react`.
      return react ? react(m) : 1;
    });
    ASSERT_NE(window, 0u);
  }
  void TearDown() override { os::windows().Destroy(window); }

  // Keeps only the copy-data messages, so registered messages and other traffic do not disturb the
  // counts the tests check.
  std::vector<Received> CopyDataGot() const {
    std::vector<Received> out;
    for (const Received& r : got)
      if (r.id == os::kWmCopyData) out.push_back(r);
    return out;
  }

  // Ids from Register, compared against Received::id; 0 until SetUp runs.
  uint32_t attach = 0;
  uint32_t discover = 0;
  // 0 means no window; SetUp asserts it is nonzero.
  os::WindowHandle window = 0;
  std::vector<Received> got;
  std::function<uint64_t(const os::Message&)> react;
};

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A "client" peer answers a discover with an attach that names its own window in wparam and its
// optional argument in lparam: "3" gives 3, and no argument gives 0.
TEST_F(WinMsg, DiscoveryReachesEveryProcessAndTheAttachesComeBack) {
  Peer first({"client"});
  Peer second({"client", "3"});
  const os::WindowHandle firstWindow = first.Window();
  const os::WindowHandle secondWindow = second.Window();
  ASSERT_NE(firstWindow, 0u);
  ASSERT_NE(secondWindow, 0u);

  // Our own window is the discover's wparam, so each peer knows where to send its attach.
  EXPECT_EQ(os::windows().Send(os::kBroadcast, discover, window, 0), 1u);
  // Our own windows have it when the send returns.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, discover);
  EXPECT_EQ(got[0].wparam, window);

  auto attaches = [&] {
    std::vector<Received> out;
    for (const Received& r : got)
      if (r.id == attach) out.push_back(r);
    return out;
  };
  // Runs the loop for up to 5000 ms until both peers' attaches have arrived.
  ASSERT_TRUE(PumpUntil([&] { return attaches().size() == 2; }, 5000));
  for (const Received& r : attaches()) {
    if (r.wparam == firstWindow) EXPECT_EQ(r.lparam, 0u);
    else if (r.wparam == secondWindow) EXPECT_EQ(r.lparam, 3u);
    else ADD_FAILURE() << "attach from unknown window " << Hex(r.wparam);
  }
  // The bus echoes our own broadcast back to us; it must not come twice.
  int discovers = 0;
  // Counts every discover, including one that might come back from the bus after the direct
  // delivery.
  for (const Received& r : got) discovers += r.id == discover ? 1 : 0;
  EXPECT_EQ(discovers, 1);
}

TEST_F(WinMsg, CopyDataTravelsExactlyAndTheAnswerComesFirst) {
  Peer client({"client"});
  const os::WindowHandle peer = client.Window();
  ASSERT_NE(peer, 0u);
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint64_t result;
  };
  std::vector<uint8_t> binary;
  // Values wrap modulo 256: i = 37 gives 259, stored as 3, and i = 0 and i = 256 both give 0, so
  // the block has zeros inside it as well as at its start.
  for (int i = 0; i < 512; ++i) binary.push_back(static_cast<uint8_t>(i * 7));
  // The first case's view has length 5, so it carries "PING" plus its terminating zero. The last
  // two cases bracket kMaxCopyDataBytes: a block of exactly that size goes through, and one byte
  // more gives 0.
  const Case cases[] = {
      {"command with its zero", Bytes(std::string_view("PING", 5)), 1},
      {"text without a zero", Bytes("CALL 57 STATUS RINGING"), 1},
      {"bytes with zeros inside", binary, 1},
      {"empty block", {}, 1},
      {"largest block", std::vector<uint8_t>(os::kMaxCopyDataBytes, 'a'), 1},
      {"one byte too many", std::vector<uint8_t>(os::kMaxCopyDataBytes + 1, 'a'), 0},
  };
  // Each case uses its own value, 101 through 106, so an answer can be matched to the send that
  // caused it.
  uint64_t data = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    got.clear();
    ++data;
    // The peer echoes the block back to our window before answering. The echo is therefore already
    // in `got` when this call returns.
    EXPECT_EQ(os::windows().SendCopyData(peer, window, data, c.block), c.result);
    // The peer answers inside its call: nothing is left to pump for.
    const std::vector<Received> answers = CopyDataGot();
    // A refused block never reaches the peer, so no echo can follow.
    if (c.result == 0) {
      EXPECT_TRUE(answers.empty());
      continue;
    }
    ASSERT_EQ(answers.size(), 1u);
    // The echo names the peer's window as its sender.
    EXPECT_EQ(answers[0].wparam, peer);
    EXPECT_EQ(answers[0].data, data);
    EXPECT_EQ(answers[0].bytes, c.block);
  }
}

TEST_F(WinMsg, SendsToWhatIsNotThereFailAtOnce) {
  Peer gone({"client"});
  Peer live({"client"});
  const os::WindowHandle goneWindow = gone.Window();
  const os::WindowHandle liveWindow = live.Window();
  ASSERT_NE(goneWindow, 0u);
  ASSERT_NE(liveWindow, 0u);
  // Ends the first peer after its window handle was taken, so the handle points at a process that
  // is gone.
  gone.End();
  const uint8_t text[] = "PING";
  struct Case {
    const char* what;
    os::WindowHandle to;
    uint32_t message;
  };
  const Case cases[] = {
      {"process that has ended", goneWindow, os::kWmCopyData},
      {"window the process does not have", liveWindow + 41, os::kWmCopyData},
      {"process never on the bus", (uint64_t{0x7FFFFFF0} << 32) | 1, os::kWmCopyData},
      {"message that has no name", liveWindow, 0x401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QElapsedTimer clock;
    clock.start();
    const uint64_t result = c.message == os::kWmCopyData ? os::windows().SendCopyData(c.to, window, 0, text)
                                                          : os::windows().Send(c.to, c.message, 0, 0);
    EXPECT_EQ(result, 0u);
    // Each failure must come back well within 1000 ms instead of waiting out a send timeout.
    EXPECT_LT(clock.elapsed(), 1000);
  }
  // The live peer still answers.
  EXPECT_EQ(os::windows().SendCopyData(liveWindow, window, 0, text), 1u);
}

// The "silent" peer never answers, so the send runs until kSendTimeoutMs and returns 0.
TEST_F(WinMsg, SilentPeerGivesZeroAfterTheLimitAndTimersWaitForTheSend) {
  Peer silent({"silent"});
  const os::WindowHandle peer = silent.Window();
  ASSERT_NE(peer, 0u);
  int ticks = 0;
  int onceFired = 0;
  os::TimerId once = 0;
  // Both timers are started before the send, so each falls due while the send is waiting.
  const os::TimerId tick = os::timers().Start(300, [&] { ++ticks; });
  once = os::timers().Start(100, [&] {
    ++onceFired;
    os::timers().Kill(once);
  });

  QElapsedTimer clock;
  clock.start();
  const uint8_t text[] = "PING";
  // Timers must not run inside this wait: ticks and onceFired stay 0 until the loop is pumped.
  EXPECT_EQ(os::windows().SendCopyData(peer, window, 0, text), 0u);
  const qint64 waited = clock.elapsed();
  EXPECT_GE(waited, static_cast<qint64>(os::kSendTimeoutMs));
  EXPECT_LT(waited, static_cast<qint64>(os::kSendTimeoutMs) + 1000);
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(onceFired, 0);

  // Each held-back timer comes once, not once per period it missed.
  os::loop().PumpOnce();
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 2);
  EXPECT_EQ(onceFired, 1);
  // And they run on as before.
  EXPECT_TRUE(PumpUntil([&] { return ticks >= 3; }, 2000));
  EXPECT_EQ(onceFired, 1);
  // Killed so the callback, which holds a reference to the local `ticks`, cannot run after the
  // test returns.
  os::timers().Kill(tick);
}

// A child's end is an event like station input: while a send waits it is
// held back, and told once the send has returned.
TEST_F(WinMsg, AChildThatEndsWhileASendWaitsIsToldAfterTheSend) {
  // The child below is started before the send, so it can end while the send to this "slow" peer
  // is waiting.
  Peer slow({"slow", "1000"});
  const os::WindowHandle peer = slow.Window();
  ASSERT_NE(peer, 0u);
  // Records, for each end that is reported, whether a send was in progress at that moment.
  bool sending = false;
  std::vector<bool> told;  // whether a send was waiting, per end told
  ASSERT_NE(os::processes().Spawn("true", [&](os::ProcessId, int status) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    told.push_back(sending);
  }), 0u);
  const uint8_t text[] = "PING";
  sending = true;
  EXPECT_EQ(os::windows().SendCopyData(peer, window, 0, text), 1u);
  sending = false;
  // Nothing is reported during the send, and nothing is reported on its return without a pump.
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(PumpUntil([&] { return !told.empty(); }, 3000));
  // Exactly one end is reported, and it comes after the send has finished.
  EXPECT_EQ(told, std::vector<bool>{false});
}

// The "loop" peer answers each block by sending it back, and `react` sends it back again, so the
// sends nest without end until the depth limit makes the innermost send return 0. That 0 then
// passes outward through every level.
TEST_F(WinMsg, EndlessCallbacksEndAtTheNestingLimit) {
  Peer looping({"loop"});
  const os::WindowHandle peer = looping.Window();
  ASSERT_NE(peer, 0u);
  int entered = 0;
  react = [&](const os::Message& m) -> uint64_t {
    // Only copy-data messages continue the loop; any other message gets 0.
    if (m.id != os::kWmCopyData) return 0;
    ++entered;
    return os::windows().SendCopyData(peer, window, 0, m.copy->bytes);
  };
  const uint8_t text[] = "PING";
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(os::windows().SendCopyData(peer, window, 0, text), 0u);
  // The depth limit, not a chain of send timeouts, is what ends the exchange.
  EXPECT_LT(clock.elapsed(), 3000);
  // One entry per nesting level allowed by kMaxSendDepth.
  EXPECT_EQ(entered, os::kMaxSendDepth);

  // All levels have unwound: a plain exchange works again.
  entered = 0;
  // Replaces the resending handler, so the next exchange ends after a single round.
  react = [&](const os::Message&) -> uint64_t { return 1; };
  EXPECT_EQ(os::windows().SendCopyData(peer, window, 0, text), 1u);
}

// A "call" peer sends a block of the given size to our window. Its sender is either its own window
// ("self") or, when forged, our window, which the peer does not own. It then prints "result N".
TEST_F(WinMsg, CopyDataMustComeFromTheOwnerOfItsSender) {
  struct Case {
    const char* what;
    bool forged;
    size_t size;
    uint64_t result;
  };
  const Case cases[] = {
      {"own window", false, 16, 1},
      {"another process's window", true, 16, 0},
      {"largest block", false, os::kMaxCopyDataBytes, 1},
      {"one byte too many", false, os::kMaxCopyDataBytes + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    got.clear();
    // A new peer for each case, so a refused case cannot affect the next one.
    Peer caller({"call", QString::fromStdString(Hex(window)),
                 c.forged ? QString::fromStdString(Hex(window)) : QStringLiteral("self"),
                 QString::number(c.size)});
    EXPECT_EQ(caller.ReadLine(), "result " + std::to_string(c.result));
    // The peer must exit with 0 after printing its result.
    EXPECT_EQ(caller.Finish(), 0);
    const std::vector<Received> blocks = CopyDataGot();
    if (c.result == 0) {
      EXPECT_TRUE(blocks.empty());
    } else {
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(blocks[0].bytes.size(), c.size);
    }
  }
}

// A registered message that names a window, sent or broadcast, must come
// from that window's owner too: else anyone could pose as the Skype client.
TEST_F(WinMsg, RegisteredMessagesMustComeFromTheOwnerOfTheWindowTheyName) {
  // The "owner" peer provides a window that belongs to a third process, for the last case.
  Peer owner({"client"});
  const os::WindowHandle ownerWindow = owner.Window();
  ASSERT_NE(ownerWindow, 0u);
  struct Case {
    const char* what;
    std::string from;
    bool delivered;
  };
  const Case cases[] = {
      {"its own window", "self", true},
      {"no window", "0", true},
      {"this process's window", Hex(window), false},
      {"a third process's window", Hex(ownerWindow), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    got.clear();
    // The "forge" peer sends registered attaches that name the given sender window; "self" means
    // its own window, and "0" means none. It then broadcasts a discover as a marker.
    Peer forger({"forge", QString::fromStdString(Hex(window)), QString::fromStdString(c.from)});
    EXPECT_EQ(forger.ReadLine(), c.delivered ? "result 1" : "result 0");
    // The marker comes after the broadcast from the same sender.
    ASSERT_TRUE(PumpUntil([&] { return !got.empty() && got.back().id == discover; }, 5000));
    std::vector<uint64_t> attaches;
    for (const Received& r : got)
      if (r.id == attach) attaches.push_back(r.lparam);
    // The expected lparam values are those the forge peer sends; a refused case must deliver none.
    EXPECT_EQ(attaches, c.delivered ? (std::vector<uint64_t>{0, 0x8001}) : std::vector<uint64_t>{});
    EXPECT_EQ(forger.Finish(), 0);
  }
}

TEST_F(WinMsg, OnlyTheConnectionThatOwnsTheNameNowMaySendFromItsWindows) {
  // The name passes from one connection to another and back; each call is
  // judged by who owns the name when it is taken.
  Peer handover({"handover", QString::fromStdString(Hex(window))});
  // The peer prints its results for the three stages as one line, and that line must match
  // exactly.
  EXPECT_EQ(handover.ReadLine(), "first 1 0 second 1 0 again 1 0");
  EXPECT_EQ(handover.Finish(), 0);
  // One block arrives for each stage.
  EXPECT_EQ(CopyDataGot().size(), 3u);
  // And a process that claims another's window still gets nothing.
  Peer owner({"client"});
  const os::WindowHandle ownerWindow = owner.Window();
  // Sends 16 bytes while claiming the owner peer's window as its sender.
  Peer forger({"call", QString::fromStdString(Hex(window)), QString::fromStdString(Hex(ownerWindow)), "16"});
  EXPECT_EQ(forger.ReadLine(), "result 0");
}

// The bus wakes a process with windows for changes of the window processes'
// names, which it follows, and for no other name on the session.
TEST_F(WinMsg, OnlyTheWindowProcessesNamesAreFollowed) {
  // Builds calls to the bus daemon itself at its standard name and path.
  QDBusConnection bus = QDBusConnection::sessionBus();
  auto ask = [&](const char* interface, const char* member) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QLatin1String(interface), QLatin1String(member));
  };
  QDBusMessage nameOwner = ask("org.freedesktop.DBus", "GetNameOwner");
  // The name this process holds on the bus: org.winmsg.P followed by the upper 32 bits of our
  // window handle in decimal.
  nameOwner << QStringLiteral("org.winmsg.P%1").arg(static_cast<uint32_t>(window >> 32));
  // The reply carries the unique connection name that owns our well-known name.
  const QDBusMessage owner = bus.call(nameOwner, QDBus::Block, 5000);
  ASSERT_EQ(owner.type(), QDBusMessage::ReplyMessage) << owner.errorMessage().toStdString();
  // The bus's own account of every connection's match rules.
  const QDBusMessage all = bus.call(ask("org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules"), QDBus::Block, 5000);
  ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
  QMap<QString, QStringList> rules;
  // Unpacks the map from each connection's unique name to its list of match rules.
  qvariant_cast<QDBusArgument>(all.arguments().at(0)) >> rules;
  // Looks up this process's connection by the unique name from the GetNameOwner reply.
  const QStringList ours = rules.value(owner.arguments().at(0).toString());
  ASSERT_FALSE(ours.isEmpty());
  int followed = 0;
  // Every NameOwnerChanged rule of ours must be limited to the org.winmsg namespace, and at least
  // one such rule must exist.
  for (const QString& rule : ours) {
    if (!rule.contains(QLatin1String("NameOwnerChanged"))) continue;
    ++followed;
    EXPECT_TRUE(rule.contains(QLatin1String("arg0namespace='org.winmsg'"))) << rule.toStdString();
  }
  EXPECT_GE(followed, 1);
}

TEST_F(WinMsg, ProcessWithoutBusKeepsItsWindowsToItself) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // With no session bus address, and a system bus address pointing at a path that does not exist,
  // the peer can reach neither bus.
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/kt6100-bus"));
  Peer offline({"offline", QString::fromStdString(Hex(window))}, env);
  // The peer reports its own checks as a single line, and that line must match exactly.
  EXPECT_EQ(offline.ReadLine(), "ids ok local 7 remote 0 copy 0 broadcast 1 seen 1");
  EXPECT_EQ(offline.Finish(), 0);
  // The offline peer's messages must never reach this process.
  EXPECT_TRUE(got.empty());
}

// logind's notices, played on the bus that stands in for the system bus.
TEST_F(WinMsg, SleepAndWakeReachTheNotifiedWindow) {
  QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("fake_logind"));
  ASSERT_TRUE(logind.isConnected());
  // Owning the name is what makes the signals come from the login1 service.
  ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));
  auto prepareForSleep = [&](bool start) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    logind.send(signal);
  };
  // Keeps the wparam of each power message, in the order received.
  auto powerNotices = [&] {
    std::vector<uint64_t> out;
    for (const Received& r : got)
      if (r.id == os::kWmPowerBroadcast) out.push_back(r.wparam);
    return out;
  };

  // Power notices go only to the window given here.
  os::power().Notify(window);
  prepareForSleep(true);
  prepareForSleep(false);
  EXPECT_TRUE(PumpUntil([&] { return powerNotices().size() == 2; }, 3000));
  // A true argument arrives as kPowerSuspend and a false one as kPowerResumeSuspend, in the order
  // they were sent.
  EXPECT_EQ(powerNotices(), (std::vector<uint64_t>{os::kPowerSuspend, os::kPowerResumeSuspend}));

  // 0 stops the notices.
  os::power().Notify(0);
  prepareForSleep(true);
  // The predicate is never true, so this simply pumps for 300 ms to let any stray notice arrive.
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(powerNotices().size(), 2u);

  // Releasing the name and the connection lets a later test register it again.
  logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake_logind"));
}

}  // namespace
