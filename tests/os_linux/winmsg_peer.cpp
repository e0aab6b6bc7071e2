// winmsg_peer: another process on the session bus, speaking window messages
// through the linux backend, for end-to-end tests and benchmarks.
//
//   winmsg_peer client [ATTACH [ANNOUNCE]]
//       A Skype-like client. It answers the broadcast "SkypeControlAPIDiscover"
//       by sending "SkypeControlAPIAttach" with its window as wParam and ATTACH
//       (default 0) as lParam to the window named in the broadcast's wParam.
//       With ANNOUNCE, it first tells that window that its API is available
//       (attach status 0x8001), as a client does when it starts.
//       It answers each copy-data block by first sending the same block back
//       to the sender's window (so the answer has arrived before the sender's
//       send returns), then returns 1.
//   winmsg_peer sink
//       Takes every copy-data block and returns 1 without answering.
//   winmsg_peer slow MS
//       Takes every copy-data block and returns 1 after MS milliseconds.
//   winmsg_peer silent
//       Takes every message and never answers in time (the sender gets 0
//       after the time limit).
//   winmsg_peer loop
//       Answers each copy-data block by sending it back to the sender and
//       returns that send's result: against a sender that does the same, the
//       calls nest without end.
//   winmsg_peer call TARGET FROM SIZE
//       Makes one raw CopyData call of SIZE bytes to window TARGET, claiming
//       window FROM ("self" for a window of its own), on a connection that
//       owns this process's bus name; prints "result N" and ends.
//   winmsg_peer forge TARGET FROM
//       On a connection that owns this process's bus name, naming window FROM
//       ("self" for a window of its own, 0 for none): sends the registered
//       message "SkypeControlAPIAttach" to window TARGET, then broadcasts it
//       (lParam 0x8001), then broadcasts "SkypeControlAPIDiscover" from no
//       window as a marker that the others have gone out; prints "result N",
//       N the send's result, and ends.
//   winmsg_peer handover TARGET
//       Two connections of this process take turns at owning its bus name;
//       each time, both make a CopyData call to window TARGET from this
//       process's first window. Prints "first A B second C D again E F": the
//       results of the owner's and the other connection's calls while the
//       first owns the name, then the second, then the first once more.
//   winmsg_peer flood NAME LPARAM COUNT [TARGET SENDS]
//       On a connection that owns this process's bus name: broadcasts the
//       registered message NAME with a window of its own as wParam and
//       LPARAM COUNT times, then sends it SENDS times to window TARGET
//       without waiting for the answers; prints "flooded" and ends.
//   winmsg_peer offline TARGET
//       For a process without a session bus: tries its own windows and the
//       window TARGET, prints one line of results and ends.
//
// Windows are given and printed in hex. Every mode but call and offline
// prints "window HANDLE" once its window exists, then runs until it is
// ended (at most 120 s).
#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/timers.h"
#include "os/windows.h"

namespace {

constexpr uint32_t kLifetimeMs = 120000;

os::WindowHandle ownWindow = 0;
uint32_t attachMessage = 0;
uint32_t discoverMessage = 0;

uint64_t Client(const os::Message& m, uint64_t attachStatus) {
  if (m.id == discoverMessage) {
    os::windows().Send(m.wparam, attachMessage, ownWindow, attachStatus);
    return 0;
  }
  if (m.id == os::kWmCopyData && m.copy != nullptr) {
    os::windows().SendCopyData(m.wparam, ownWindow, m.copy->data, m.copy->bytes);
    return 1;
  }
  return 0;
}

uint64_t Loop(const os::Message& m) {
  if (m.id != os::kWmCopyData || m.copy == nullptr) return 0;
  return os::windows().SendCopyData(m.wparam, ownWindow, m.copy->data, m.copy->bytes);
}

uint64_t Silent(const os::Message&) {
  os::loop().Sleep(os::kSendTimeoutMs + 2000);
  return 1;
}

int Serve(os::WindowProc proc, os::WindowHandle announceTo = 0) {
  ownWindow = os::windows().Create(std::move(proc));
  if (ownWindow == 0) return 1;
  std::printf("window %llx\n", static_cast<unsigned long long>(ownWindow));
  std::fflush(stdout);
  if (announceTo != 0) os::windows().Send(announceTo, attachMessage, ownWindow, 0x8001);
  os::timers().Start(kLifetimeMs, [] { os::loop().Quit(0); });
  return os::loop().Run();
}

// The window a raw call claims: "self" for one of this process's own.
os::WindowHandle Claimed(std::string_view claimed) {
  const auto pid = static_cast<uint32_t>(::getpid());
  return claimed == "self" ? (os::WindowHandle{pid} << 32) | 1 : std::strtoull(std::string(claimed).c_str(), nullptr, 16);
}

// A connection of its own that owns this process's bus name, as another
// program might make its calls; not connected when the name is not had.
QDBusConnection OwnerConnection(const QString& connectionName) {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
  QDBusMessage request = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
  request << QStringLiteral("org.winmsg.P%1").arg(static_cast<uint32_t>(::getpid())) << 4u;
  if (bus.call(request, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) {
    QDBusConnection::disconnectFromBus(connectionName);
    return QDBusConnection(connectionName);
  }
  return bus;
}

QDBusMessage WindowCall(os::WindowHandle target, const char* member) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.winmsg.P%1").arg(static_cast<uint32_t>(target >> 32)),
                                        QStringLiteral("/org/winmsg/w%1").arg(static_cast<uint32_t>(target)),
                                        QStringLiteral("org.winmsg.Window"), QLatin1String(member));
}

unsigned long long Result(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
             ? reply.arguments().at(0).toULongLong()
             : 0;
}

// One CopyData call as another program might make it.
int RawCall(os::WindowHandle target, std::string_view claimed, size_t size) {
  QDBusConnection bus = OwnerConnection(QStringLiteral("peer_raw"));
  if (!bus.isConnected()) return 1;
  QDBusMessage call = WindowCall(target, "CopyData");
  call << static_cast<qulonglong>(Claimed(claimed)) << qulonglong{0} << QByteArray(static_cast<qsizetype>(size), 'x');
  std::printf("result %llu\n", Result(bus.call(call, QDBus::Block, 5000)));
  return 0;
}

// An attach message sent and broadcast as another program might.
int Forge(os::WindowHandle target, std::string_view claimed) {
  QDBusConnection bus = OwnerConnection(QStringLiteral("peer_forge"));
  if (!bus.isConnected()) return 1;
  const auto from = static_cast<qulonglong>(Claimed(claimed));
  QDBusMessage call = WindowCall(target, "Send");
  call << QStringLiteral("SkypeControlAPIAttach") << from << qulonglong{0};
  const unsigned long long result = Result(bus.call(call, QDBus::Block, 5000));
  auto broadcast = [&](const char* name, qulonglong wparam, qulonglong lparam) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/winmsg"), QStringLiteral("org.winmsg.Window"),
                                                     QStringLiteral("Broadcast"));
    signal << QString::fromLatin1(name) << wparam << lparam;
    bus.send(signal);
  };
  broadcast("SkypeControlAPIAttach", from, 0x8001);
  broadcast("SkypeControlAPIDiscover", 0, 0);
  const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus.Peer"),
                                                           QStringLiteral("Ping"));
  bus.call(ping, QDBus::Block, 5000);  // all sent before we go
  std::printf("result %llu\n", result);
  return 0;
}

int Handover(os::WindowHandle target) {
  const auto pid = static_cast<uint32_t>(::getpid());
  const QString name = QStringLiteral("org.winmsg.P%1").arg(pid);
  QDBusConnection first = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer_first"));
  QDBusConnection second = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("peer_second"));
  auto bus = [](const char* member) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(member));
  };
  auto take = [&](QDBusConnection& c) {
    QDBusMessage m = bus("RequestName");
    m << name << 4u;
    return c.call(m, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
  };
  auto release = [&](QDBusConnection& c) {
    QDBusMessage m = bus("ReleaseName");
    m << name;
    c.call(m, QDBus::Block, 5000);
  };
  auto copy = [&](QDBusConnection& c) -> unsigned long long {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.winmsg.P%1").arg(static_cast<uint32_t>(target >> 32)),
        QStringLiteral("/org/winmsg/w%1").arg(static_cast<uint32_t>(target)), QStringLiteral("org.winmsg.Window"),
        QStringLiteral("CopyData"));
    call << static_cast<qulonglong>((os::WindowHandle{pid} << 32) | 1) << qulonglong{0} << QByteArray("PING");
    const QDBusMessage reply = c.call(call, QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().at(0).toULongLong()
               : 0;
  };
  if (!take(first)) return 1;
  const unsigned long long a = copy(first), b = copy(second);
  release(first);
  if (!take(second)) return 1;
  const unsigned long long c = copy(second), d = copy(first);
  release(second);
  if (!take(first)) return 1;
  const unsigned long long e = copy(first), f = copy(second);
  std::printf("first %llu %llu second %llu %llu again %llu %llu\n", a, b, c, d, e, f);
  return 0;
}

int Flood(const std::string& name, uint64_t lparam, int count, os::WindowHandle target, int sends) {
  // Raw, so that nothing waits, and on the connection that owns this
  // process's name, so that the window it names is its own.
  QDBusConnection bus = OwnerConnection(QStringLiteral("peer_flood"));
  if (!bus.isConnected()) return 1;
  const auto from = static_cast<qulonglong>(Claimed("self"));
  const QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus.Peer"),
                                                           QStringLiteral("Ping"));
  for (int i = 0; i < count; ++i) {
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/winmsg"), QStringLiteral("org.winmsg.Window"),
                                                     QStringLiteral("Broadcast"));
    signal << QString::fromStdString(name) << from << static_cast<qulonglong>(lparam);
    bus.send(signal);
    if (i % 200 == 199) bus.call(ping, QDBus::Block, 5000);  // not faster than the bus takes them
  }
  for (int i = 0; i < sends; ++i) {
    QDBusMessage call = WindowCall(target, "Send");
    call << QString::fromStdString(name) << from << static_cast<qulonglong>(lparam);
    bus.send(call);  // the answers are not waited for
  }
  bus.call(ping, QDBus::Block, 5000);  // all sent before we go
  std::printf("flooded\n");
  std::fflush(stdout);
  return 0;
}

int Offline(os::WindowHandle target) {
  auto& w = os::windows();
  const uint32_t a = w.Register("SkypeControlAPIAttach");
  const uint32_t b = w.Register("SkypeControlAPIDiscover");
  const uint32_t again = w.Register("SkypeControlAPIAttach");
  int seen = 0;
  ownWindow = w.Create([&](const os::Message& m) -> uint64_t {
    if (m.id == b) ++seen;
    return m.id == a ? 7 : 0;
  });
  const uint8_t text[] = "PING";
  const uint64_t local = w.Send(ownWindow, a, 0, 0);
  const uint64_t remote = w.Send(target, a, ownWindow, 0);
  const uint64_t copy = w.SendCopyData(target, ownWindow, 0, text);
  const uint64_t broadcast = w.Send(os::kBroadcast, b, ownWindow, 0);
  std::printf("ids %s local %llu remote %llu copy %llu broadcast %llu seen %d\n",
              a != 0 && b != 0 && a != b && a == again ? "ok" : "bad", static_cast<unsigned long long>(local),
              static_cast<unsigned long long>(remote), static_cast<unsigned long long>(copy),
              static_cast<unsigned long long>(broadcast), seen);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  os::LinuxBackend backend(argc, argv, false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string mode = args.empty() ? "" : args[0];
  attachMessage = os::windows().Register("SkypeControlAPIAttach");
  discoverMessage = os::windows().Register("SkypeControlAPIDiscover");

  if (mode == "client") {
    const uint64_t status = args.size() > 1 ? std::strtoull(args[1].c_str(), nullptr, 0) : 0;
    const os::WindowHandle announceTo = args.size() > 2 ? std::strtoull(args[2].c_str(), nullptr, 16) : 0;
    return Serve([status](const os::Message& m) { return Client(m, status); }, announceTo);
  }
  if (mode == "sink") return Serve([](const os::Message& m) -> uint64_t { return m.id == os::kWmCopyData ? 1 : 0; });
  if (mode == "slow" && args.size() == 2) {
    const auto ms = static_cast<uint32_t>(std::strtoul(args[1].c_str(), nullptr, 10));
    return Serve([ms](const os::Message& m) -> uint64_t {
      if (m.id != os::kWmCopyData) return 0;
      os::loop().Sleep(ms);
      return 1;
    });
  }
  if (mode == "silent") return Serve(Silent);
  if (mode == "loop") return Serve(Loop);
  if (mode == "call" && args.size() == 4)
    return RawCall(std::strtoull(args[1].c_str(), nullptr, 16), args[2], std::strtoull(args[3].c_str(), nullptr, 10));
  if (mode == "forge" && args.size() == 3) return Forge(std::strtoull(args[1].c_str(), nullptr, 16), args[2]);
  if (mode == "handover" && args.size() == 2) return Handover(std::strtoull(args[1].c_str(), nullptr, 16));
  if (mode == "flood" && (args.size() == 4 || args.size() == 6))
    return Flood(args[1], std::strtoull(args[2].c_str(), nullptr, 0), std::atoi(args[3].c_str()),
                 args.size() == 6 ? std::strtoull(args[4].c_str(), nullptr, 16) : 0,
                 args.size() == 6 ? std::atoi(args[5].c_str()) : 0);
  if (mode == "offline" && args.size() == 2) return Offline(std::strtoull(args[1].c_str(), nullptr, 16));
  std::fprintf(stderr, "usage: winmsg_peer client [ATTACH [ANNOUNCE]] | sink | slow MS | silent | loop | call TARGET FROM SIZE | forge TARGET FROM | handover TARGET | flood NAME LPARAM COUNT [TARGET SENDS] | offline TARGET\n");
  return 2;
}
