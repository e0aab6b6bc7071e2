// Loopback connections on the linux backend, against a listening socket
// of the test's own: both ways, in order, ends told once and never from
// inside a call, a connection that goes inside its own callback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/tcp.h"
#include "tests/os_linux/pump.h"

namespace {

using kt::test::PumpUntil;


// A listening socket on a free loopback port.
class Listener {
 public:
  // The zeroed address has port 0, so bind lets the kernel choose a free port, and getsockname
  // reads it back into a.
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (peer_ >= 0) close(peer_);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  bool Accept() {
    pollfd p{fd_, POLLIN, 0};
    // A zero timeout keeps Accept from blocking, so it can run inside PumpUntil while the loop
    // turns; it returns false until a connection is pending.
    if (poll(&p, 1, 0) <= 0) return false;
    peer_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  // The send must take all the bytes in one call; an ASSERT in a void helper returns only from the
  // helper.
  void Send(const std::string& bytes) { ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  // What the connection sent, as far as it came.
  std::string Read() {
    std::string all;
    char chunk[65536];
    pollfd p{peer_, POLLIN, 0};
    // Drains whatever is ready without waiting. A recv result of 0 or less sets eof and stops the
    // loop.
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = recv(peer_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        eof = true;
        break;
      }
      all.append(chunk, static_cast<size_t>(n));
    }
    return all;
  }
  void ClosePeer() {
    close(peer_);
    peer_ = -1;
  }
  bool eof = false;

 private:
  int fd_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

struct Watch {
  explicit Watch(os::TcpConnection& c) {
    // Each callback only counts or appends, so tests can check how many times each event was
    // reported.
    c.onConnected = [this] { ++connected; };
    c.onData = [this](std::span<const uint8_t> b) { data.append(reinterpret_cast<const char*>(b.data()), b.size()); };
    c.onClosed = [this] { ++closed; };
  }
  int connected = 0;
  int closed = 0;
  std::string data;
};

TEST(LoopbackConnections, BothWaysThenThePeerCloses) {
  Listener listener;
  auto c = os::tcp().ConnectLoopback(listener.port());
  ASSERT_TRUE(c);
  Watch w(*c);
  EXPECT_EQ(w.connected, 0);  // told from the loop, not from the call
  ASSERT_TRUE(PumpUntil([&] { return w.connected == 1; }));
  ASSERT_TRUE(PumpUntil([&] { return listener.Accept(); }));
  EXPECT_TRUE(c->open());
  EXPECT_TRUE(c->Write({reinterpret_cast<const uint8_t*>("3:abc,"), 6}));
  std::string got;
  // The bytes may arrive over several reads, so each pump appends to got before the comparison.
  ASSERT_TRUE(PumpUntil([&] { return (got += listener.Read()) == "3:abc,"; }));
  listener.Send("hello");
  listener.Send(" there");
  ASSERT_TRUE(PumpUntil([&] { return w.data == "hello there"; }));
  listener.ClosePeer();
  ASSERT_TRUE(PumpUntil([&] { return w.closed == 1; }));
  EXPECT_FALSE(c->open());
  EXPECT_FALSE(c->Write({reinterpret_cast<const uint8_t*>("x"), 1}));
  // These extra pumps give a second close or connect report a chance to appear; the checks below
  // expect none.
  for (int i = 0; i < 20; ++i) os::loop().PumpOnce();
  EXPECT_EQ(w.closed, 1);
  EXPECT_EQ(w.connected, 1);
}

TEST(LoopbackConnections, NobodyListening) {
  uint16_t port = 0;
  {
    Listener gone;
    // The listener closes when this block ends, so nobody listens on the port, and the failed
    // connect is reported only through onClosed.
    port = gone.port();
  }
  auto c = os::tcp().ConnectLoopback(port);
  ASSERT_TRUE(c);
  Watch w(*c);
  ASSERT_TRUE(PumpUntil([&] { return w.closed == 1; }));
  EXPECT_EQ(w.connected, 0);
}

TEST(LoopbackConnections, ASlowReaderGetsEverythingInOrderUpToTheLimit) {
  Listener listener;
  auto c = os::tcp().ConnectLoopback(listener.port());
  Watch w(*c);
  ASSERT_TRUE(PumpUntil([&] { return w.connected == 1 && listener.Accept(); }));
  std::string sent;
  // Comma-separated counters fill half of kMaxUnsent with text that changes every few bytes, so a
  // lost or reordered chunk would break the equality below.
  for (int i = 0; sent.size() < os::TcpConnection::kMaxUnsent / 2; ++i) sent += std::to_string(i) + ",";
  ASSERT_TRUE(c->Write({reinterpret_cast<const uint8_t*>(sent.data()), sent.size()}));
  std::string got;
  ASSERT_TRUE(PumpUntil([&] {
    got += listener.Read();
    return got.size() >= sent.size();
  }));
  EXPECT_EQ(got, sent);
  EXPECT_EQ(w.closed, 0);
}

TEST(LoopbackConnections, APeerThatStopsReadingIsCutOff) {
  Listener listener;
  auto c = os::tcp().ConnectLoopback(listener.port());
  Watch w(*c);
  ASSERT_TRUE(PumpUntil([&] { return w.connected == 1 && listener.Accept(); }));
  const std::string block(64 * 1024, 'x');
  bool taken = true;
  // Writes 64 KiB blocks while the other side never reads, until Write refuses one. The loop gives
  // up after eight times kMaxUnsent, and a refusal is expected well before that.
  for (size_t written = 0; taken && written <= 8 * os::TcpConnection::kMaxUnsent; written += block.size())
    taken = c->Write({reinterpret_cast<const uint8_t*>(block.data()), block.size()});
  EXPECT_FALSE(taken);
  EXPECT_EQ(w.closed, 0);  // told from the loop
  ASSERT_TRUE(PumpUntil([&] { return w.closed == 1; }));
}

TEST(LoopbackConnections, ClosedHereTellsNothingMore) {
  Listener listener;
  auto c = os::tcp().ConnectLoopback(listener.port());
  Watch w(*c);
  ASSERT_TRUE(PumpUntil([&] { return w.connected == 1 && listener.Accept(); }));
  listener.Send("late");
  c->Close();
  ASSERT_TRUE(PumpUntil([&] {
    // Reads until the listener sees end of stream, which shows that Close shut the socket; the
    // "late" bytes must not reach onData.
    listener.Read();
    return listener.eof;
  }));
  for (int i = 0; i < 20; ++i) os::loop().PumpOnce();
  EXPECT_EQ(w.closed, 0);
  EXPECT_EQ(w.data, "");
}

// The owner lets a connection go from inside its callbacks.
TEST(LoopbackConnections, GoneInsideItsOwnCallbacks) {
  Listener listener;
  std::unique_ptr<os::TcpConnection> c = os::tcp().ConnectLoopback(listener.port());
  bool connected = false;
  c->onConnected = [&] { connected = true; };
  // The connection is destroyed from inside its own onData, and the pumps that follow must not
  // touch it afterwards.
  c->onData = [&](std::span<const uint8_t>) { c.reset(); };
  ASSERT_TRUE(PumpUntil([&] { return connected && listener.Accept(); }));
  listener.Send("bye");
  ASSERT_TRUE(PumpUntil([&] { return c == nullptr; }));

  std::unique_ptr<os::TcpConnection> d = os::tcp().ConnectLoopback(listener.port());
  d->onClosed = [&] { d.reset(); };
  // d closes itself once connected, and onClosed would reset it if called. The pumps below only
  // have to run through without a crash.
  d->onConnected = [&] { d->Close(); };
  ASSERT_TRUE(PumpUntil([&] { return listener.Accept(); }));
  listener.ClosePeer();
  for (int i = 0; i < 50; ++i) {
    os::loop().PumpOnce();
    os::loop().Sleep(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The backend is built after gtest has removed its own flags, and it lives until RUN_ALL_TESTS
  // returns.
  os::LinuxBackend backend(argc, argv, false);
  return RUN_ALL_TESTS();
}
