// The outside world of the phone program for its end-to-end test: the Skype
// client model on the session bus and a base station served as a virtual
// HID device at the socket path given. It announces its API once it is up
// (as a client that has just logged in does) and ends by itself after a
// while, or on SIGTERM.
//
//   app_peer <socket path> <pid file> [seconds to live]
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/timers.h"
#include "sim/base_station.h"
#include "sim/skype_model.h"

namespace {

volatile sig_atomic_t g_stop = 0;

struct Connection {
  int fd;
  std::vector<uint8_t> rx;
};

class VirtualDevice {
 public:
  explicit VirtualDevice(sim::BaseStation& station) : station_(station) {
    station_.toHost = [this](std::span<const uint8_t> report) { Broadcast(2, report); };
  }
  ~VirtualDevice() {
    for (const Connection& c : connections_) close(c.fd);
    if (listener_ >= 0) close(listener_);
  }

  bool Listen(const std::string& path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener_ < 0 || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    unlink(path.c_str());
    return bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 8) == 0;
  }

  void Poll() {
    for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      connections_.push_back(Connection{fd, {}});
      SendTo(connections_.back(), 1, sim::BaseStation::ReportDescriptor());
    }
    for (size_t i = 0; i < connections_.size();) {
      if (Receive(connections_[i])) {
        ++i;
      } else {
        close(connections_[i].fd);
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

 private:
  static void SendTo(Connection& c, uint8_t type, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> message{type, static_cast<uint8_t>(bytes.size() & 0xFF),
                                 static_cast<uint8_t>(bytes.size() >> 8)};
    message.insert(message.end(), bytes.begin(), bytes.end());
    size_t sent = 0;
    for (int tries = 0; sent < message.size() && tries < 100; ++tries) {
      const ssize_t n = send(c.fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    }
  }

  void Broadcast(uint8_t type, std::span<const uint8_t> bytes) {
    for (Connection& c : connections_) SendTo(c, type, bytes);
  }

  // False when the host went away.
  bool Receive(Connection& c) {
    uint8_t chunk[1024];
    for (;;) {
      const ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        return false;
      }
      c.rx.insert(c.rx.end(), chunk, chunk + n);
    }
    while (c.rx.size() >= 3) {
      const size_t length = c.rx[1] | (c.rx[2] << 8);
      if (c.rx.size() < 3 + length) break;
      if (c.rx[0] == 3) station_.FromHost(std::span<const uint8_t>(c.rx.data() + 3, length));
      c.rx.erase(c.rx.begin(), c.rx.begin() + 3 + static_cast<std::ptrdiff_t>(length));
    }
    return true;
  }

  sim::BaseStation& station_;
  int listener_ = -1;
  std::vector<Connection> connections_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <socket path> <pid file> [seconds to live]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const std::string pidFile = argv[2];
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 120;
  signal(SIGTERM, [](int) { g_stop = 1; });

  os::LinuxBackend backend(argc, argv, false);
  sim::SkypeModel skype;
  skype.AddContact("echo123", "Echo Sound Test Service", "ONLINE");
  skype.AddContact("alice.walker", "Alice Walker", "AWAY");
  sim::BaseStation station;
  VirtualDevice device(station);
  if (!device.Listen(path)) {
    std::perror("app_peer: listen");
    return 1;
  }
  std::ofstream(pidFile) << getpid() << "\n";

  os::timers().Start(5, [&device] {
    device.Poll();
    if (g_stop) os::loop().Quit(0);
  });
  os::timers().Start(static_cast<uint32_t>(seconds > 0 ? seconds : 1) * 1000, [] { os::loop().Quit(0); });
  // Logged in and ready: tell every program that waits for the API.
  skype.LogIn();
  const int code = os::loop().Run();
  unlink(path.c_str());
  return code;
}
