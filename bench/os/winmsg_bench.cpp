// Window messages between two processes on the session bus, beside bare
// QtDBus calls to the same peer: what the send's own machinery (its wait,
// the sender check, the registered names) costs over the transport.
// Run as: dbus-run-session -- bench_winmsg
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os/linux_backend.h"
#include "os/windows.h"

namespace {

struct Peer {
  QProcess process;
  os::WindowHandle window = 0;
  QString busName() const { return QStringLiteral("org.winmsg.P%1").arg(static_cast<uint32_t>(window >> 32)); }
  QString path() const { return QStringLiteral("/org/winmsg/w%1").arg(static_cast<uint32_t>(window)); }
};

struct Setup {
  std::string failure;  // why the benchmarks cannot run
  os::WindowHandle own = 0;
  Peer sink;
  Peer client;
  QDBusConnection raw{QString()};
};
Setup* setup = nullptr;

bool Start(Peer& peer, const char* mode, std::string& failure) {
  peer.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  peer.process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/winmsg_peer"),
                     {QString::fromLatin1(mode)});
  unsigned long long window = 0;
  if (!peer.process.waitForReadyRead(5000) ||
      std::sscanf(peer.process.readLine().constData(), "window %llx", &window) != 1) {
    failure = std::string("winmsg_peer ") + mode + " did not start";
    return false;
  }
  peer.window = window;
  return true;
}

bool Ready(benchmark::State& state) {
  if (setup->failure.empty()) return true;
  state.SkipWithError(setup->failure.c_str());
  return false;
}

// A copy-data block to a peer that takes it and returns 1.
void BM_CopyDataRoundTrip(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (os::windows().SendCopyData(setup->sink.window, setup->own, 0, block) != 1) {
      state.SkipWithError("copy-data refused");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyDataRoundTrip)->Arg(16)->Arg(1024)->Arg(os::kMaxCopyDataBytes)->UseRealTime();

// A command to the Skype-like peer, which answers with its own copy-data
// before its call returns: two sends, one nested in the other.
void BM_CopyDataWithNestedAnswer(benchmark::State& state) {
  if (!Ready(state)) return;
  const std::vector<uint8_t> block(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (os::windows().SendCopyData(setup->client.window, setup->own, 0, block) != 1) {
      state.SkipWithError("copy-data refused");
      break;
    }
  }
}
BENCHMARK(BM_CopyDataWithNestedAnswer)->Arg(16)->UseRealTime();

// The bare transport: the bus's own trivial method, answered by the peer's
// D-Bus library without reaching its event loop.
void BM_BareQtDBusPing(benchmark::State& state) {
  if (!Ready(state)) return;
  const QDBusMessage ping = QDBusMessage::createMethodCall(
      setup->sink.busName(), QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
  for (auto _ : state) {
    if (setup->raw.call(ping, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) {
      state.SkipWithError("ping failed");
      break;
    }
  }
}
BENCHMARK(BM_BareQtDBusPing)->UseRealTime();

// A trivial method of the peer's window, served by its event loop: a Send
// with a name the peer does not know, answered 0 at once.
void BM_BareQtDBusWindowCall(benchmark::State& state) {
  if (!Ready(state)) return;
  QDBusMessage call = QDBusMessage::createMethodCall(setup->sink.busName(), setup->sink.path(),
                                                     QStringLiteral("org.winmsg.Window"), QStringLiteral("Send"));
  call << QStringLiteral("KtBenchUnknown") << qulonglong{0} << qulonglong{0};
  for (auto _ : state) {
    if (setup->raw.call(call, QDBus::Block, 5000).type() != QDBusMessage::ReplyMessage) {
      state.SkipWithError("call failed");
      break;
    }
  }
}
BENCHMARK(BM_BareQtDBusWindowCall)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  os::LinuxBackend backend(argc, argv, false);
  benchmark::Initialize(&argc, argv);
  auto s = std::make_unique<Setup>();
  setup = s.get();
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
    s->failure = "no session bus (run under dbus-run-session)";
  } else if (Start(s->sink, "sink", s->failure) && Start(s->client, "client", s->failure)) {
    s->own = os::windows().Create([](const os::Message&) -> uint64_t { return 1; });
    s->raw = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("bench_raw"));
    if (!s->raw.isConnected()) s->failure = "no connection to the session bus";
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (Peer* peer : {&s->sink, &s->client}) {
    if (peer->process.state() == QProcess::NotRunning) continue;
    peer->process.kill();
    peer->process.waitForFinished(5000);
  }
  s.reset();
  QDBusConnection::disconnectFromBus(QStringLiteral("bench_raw"));
  return 0;
}
