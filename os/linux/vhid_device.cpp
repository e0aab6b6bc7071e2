// The device side of a virtual HID device on the linux backend: a listening
// Unix stream socket in the virtual device directory, each accepted
// connection one host. A message either way is 1 byte type, 2 bytes length
// (little endian), then the bytes: the device sends the descriptor (1)
// first, then input reports (2); a host sends feature reports (3) and
// nothing else. Everything is non-blocking and driven by socket notifiers
// on the loop's thread.
#include "os/vhid_device.h"

#include "os/linux/socket_send.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdlib>
#include <cstring>

namespace os {

using lnx::SendQueued;
namespace {

constexpr uint8_t kDescriptor = 1;
constexpr uint8_t kInput = 2;
constexpr uint8_t kFeature = 3;
constexpr size_t kHeader = 3;
constexpr size_t kMaxBody = 0xFFFF;
// A host that leaves this much unread has stopped reading: it is dropped
// instead of letting the device's memory grow without end.
constexpr size_t kMaxUnsent = 256 * 1024;
constexpr size_t kMaxHosts = 32;

std::vector<uint8_t> Frame(uint8_t type, std::span<const uint8_t> body) {
  std::vector<uint8_t> m(kHeader + body.size());
  m[0] = type;
  m[1] = static_cast<uint8_t>(body.size() & 0xFF);
  m[2] = static_cast<uint8_t>(body.size() >> 8);
  if (!body.empty()) std::memcpy(m.data() + kHeader, body.data(), body.size());
  return m;
}

// The virtual device directory, made when missing. Empty, with the reason,
// when there is none fit for use: the same rule the HID service applies
// when it looks for devices (the user's own, writable by nobody else).
std::string DeviceDirectory(std::string& error) {
  std::string dir;
  if (const char* v = std::getenv("KT6100_VHID_DIR"); v != nullptr && *v != 0) {
    dir = v;
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x != nullptr && *x != 0) {
    dir = std::string(x) + "/kt6100-vhid";
  } else {
    error = "neither KT6100_VHID_DIR nor XDG_RUNTIME_DIR is set";
    return {};
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return {};
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = dir + " is not a directory";
    return {};
  }
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    error = dir + " must belong to this user and be writable by nobody else";
    return {};
  }
  return dir;
}

class Device;

// One host. Closed connections stay as objects until the device sweeps
// them outside its callbacks.
struct Connection {
  int fd = -1;
  QSocketNotifier* reader = nullptr;
  QSocketNotifier* writer = nullptr;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  bool closed() const { return fd < 0; }
};

class Device final : public VirtualHidDevice {
 public:
  Device(std::string name, std::vector<uint8_t> descriptor)
      : name_(std::move(name)), descriptor_(std::move(descriptor)) {}
  ~Device() override {
    Unplug();
    Sweep();
  }

  bool Plug(std::string& error) override;
  void Unplug() override;
  bool plugged() const override { return listener_ >= 0; }
  size_t hosts() const override {
    size_t n = 0;
    for (const auto& c : connections_) n += c->closed() ? 0 : 1;
    return n;
  }
  std::string path() const override { return path_; }
  void SendInput(std::span<const uint8_t> report) override;

 private:
  void Accept();
  void Read(Connection& c);
  void Queue(Connection& c, std::vector<uint8_t> bytes);
  void Flush(Connection& c);
  void Close(Connection& c);
  void Dispose(QSocketNotifier*& notifier);
  void Sweep();

  const std::string name_;
  const std::vector<uint8_t> descriptor_;
  std::string path_;
  int listener_ = -1;
  QSocketNotifier* accepter_ = nullptr;
  std::vector<std::unique_ptr<Connection>> connections_;
  int depth_ = 0;  // callbacks and handlers in progress
};

bool Device::Plug(std::string& error) {
  if (plugged()) return true;
  const std::string dir = DeviceDirectory(error);
  if (dir.empty()) return false;
  const std::string path = dir + "/" + name_;
  sockaddr_un address{};
  if (name_.empty() || name_.find('/') != std::string::npos || path.size() >= sizeof address.sun_path) {
    error = "unusable device name '" + name_ + "'";
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto* sa = reinterpret_cast<const sockaddr*>(&address);

  // A socket left by a device that ended without unplugging refuses
  // connections; a live one accepts them and keeps its name.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " exists and is not a device";
      return false;
    }
    // Without waiting: a live device with a full backlog says EAGAIN.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const bool live = probe >= 0 && (connect(probe, sa, sizeof address) == 0 || errno == EAGAIN);
    if (probe >= 0) close(probe);
    if (live) {
      error = "another device is served at " + path;
      return false;
    }
    unlink(path.c_str());
  }

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  if (bind(fd, sa, sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    error = "cannot serve " + path + ": " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  listener_ = fd;
  path_ = path;
  accepter_ = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(accepter_, &QSocketNotifier::activated, [this] { Accept(); });
  return true;
}

void Device::Unplug() {
  if (!plugged()) return;
  for (auto& c : connections_) Close(*c);
  Dispose(accepter_);
  close(listener_);
  listener_ = -1;
  unlink(path_.c_str());
  Sweep();
}

void Device::Accept() {
  ++depth_;
  while (plugged()) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;  // EAGAIN: all taken; anything else: the next notice retries
    if (hosts() >= kMaxHosts) {
      close(fd);
      continue;
    }
    auto c = std::make_unique<Connection>();
    Connection* raw = c.get();
    raw->fd = fd;
    raw->reader = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(raw->reader, &QSocketNotifier::activated, [this, raw] { Read(*raw); });
    raw->writer = new QSocketNotifier(fd, QSocketNotifier::Write);
    raw->writer->setEnabled(false);
    QObject::connect(raw->writer, &QSocketNotifier::activated, [this, raw] {
      ++depth_;
      Flush(*raw);
      --depth_;
      Sweep();
    });
    connections_.push_back(std::move(c));
    Queue(*raw, Frame(kDescriptor, descriptor_));
  }
  --depth_;
  Sweep();
}

void Device::Read(Connection& c) {
  ++depth_;
  uint8_t chunk[4096];
  const ssize_t n = c.closed() ? -1 : recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Close(c);  // the host has gone
  } else if (n > 0) {
    c.in.insert(c.in.end(), chunk, chunk + n);
    size_t at = 0;
    while (!c.closed() && c.in.size() - at >= kHeader) {
      const uint8_t* m = c.in.data() + at;
      const size_t length = m[1] | (size_t{m[2]} << 8);
      if (m[0] != kFeature) {
        // Hosts send feature reports only; anything else means the
        // stream cannot be trusted any more.
        Close(c);
        break;
      }
      if (c.in.size() - at - kHeader < length) break;
      // The callback may send input, unplug, or close this connection: the
      // report is copied out of the buffer it could change.
      const std::vector<uint8_t> report(m + kHeader, m + kHeader + length);
      at += kHeader + length;
      if (onFeature) onFeature(report);
    }
    if (!c.closed()) c.in.erase(c.in.begin(), c.in.begin() + static_cast<ptrdiff_t>(at));
  }
  --depth_;
  Sweep();
}

void Device::SendInput(std::span<const uint8_t> report) {
  if (report.size() > kMaxBody) return;
  const std::vector<uint8_t> message = Frame(kInput, report);
  ++depth_;
  for (size_t i = 0; i < connections_.size(); ++i)
    if (!connections_[i]->closed()) Queue(*connections_[i], message);
  --depth_;
  Sweep();
}

void Device::Queue(Connection& c, std::vector<uint8_t> bytes) {
  if (c.closed()) return;
  if (c.out.size() + bytes.size() > kMaxUnsent) return Close(c);
  c.out.insert(c.out.end(), bytes.begin(), bytes.end());
  Flush(c);
}

void Device::Flush(Connection& c) {
  if (c.closed()) return;
  if (!SendQueued(c.fd, c.out)) return Close(c);  // the host has gone
  c.writer->setEnabled(!c.out.empty());
}

void Device::Close(Connection& c) {
  if (c.closed()) return;
  Dispose(c.reader);
  Dispose(c.writer);
  close(c.fd);
  c.fd = -1;
  c.in.clear();
  c.out.clear();
}

// A notifier may be the one whose signal is running: it goes later then.
void Device::Dispose(QSocketNotifier*& notifier) {
  if (notifier == nullptr) return;
  notifier->setEnabled(false);
  if (depth_ > 0) notifier->deleteLater();
  else delete notifier;
  notifier = nullptr;
}

void Device::Sweep() {
  if (depth_ > 0) return;
  std::erase_if(connections_, [](const std::unique_ptr<Connection>& c) { return c->closed(); });
}

}  // namespace

std::unique_ptr<VirtualHidDevice> MakeVirtualHidDevice(std::string name, std::vector<uint8_t> descriptor) {
  return std::make_unique<Device>(std::move(name), std::move(descriptor));
}

}  // namespace os
