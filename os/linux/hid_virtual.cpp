// Virtual HID devices: a connection to a device's Unix socket. The device
// speaks first with its report descriptor; after that it sends input
// reports and takes feature reports. Its closing the connection is removal.
// Nothing here waits on the device but a feature report that does not fit
// the socket at once, for a bounded time.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "os/hid_descriptor.h"
#include "os/linux/hid_device_file.h"

namespace os::lnx {
namespace {

constexpr size_t kHeader = 3;
constexpr int kSendWaitMs = 100;

class VirtualFile final : public HidDeviceFile {
 public:
  VirtualFile(int fd, std::vector<uint8_t> descriptor) : stream_(fd), descriptor_(std::move(descriptor)) {}

  bool SendFeature(std::span<const uint8_t> report) override {
    if (stream_.gone() || report.size() > 0xFFFF) return false;
    std::vector<uint8_t> message(kHeader + report.size());
    message[0] = kVhidFeature;
    message[1] = static_cast<uint8_t>(report.size() & 0xFF);
    message[2] = static_cast<uint8_t>(report.size() >> 8);
    std::memcpy(message.data() + kHeader, report.data(), report.size());
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendWaitMs);
    while (sent < message.size()) {
      const ssize_t n =
          send(stream_.fd(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (n < 0 && errno == EAGAIN && left.count() > 0) {
        pollfd p{stream_.fd(), POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left.count()));
        continue;
      }
      // A device that takes no more, or half a message: the stream cannot
      // be trusted any more, so the device counts as gone.
      if (sent != 0 || (n < 0 && errno != EAGAIN)) stream_.Drop();
      return false;
    }
    return true;
  }

  bool GetFeature(std::span<uint8_t>) override { return false; }  // not in the wire format

  HidRead Read(std::span<uint8_t> out) override {
    const size_t length = caps.inputReportLength;
    size_t bytes = 0;
    while (length != 0 && out.size() - bytes >= length) {
      uint8_t type = 0;
      std::span<const uint8_t> report;
      if (stream_.TakeMessage(type, report)) {
        if (!greeted_) {
          // The device behind the socket must be the one that was enumerated.
          if (type != kVhidDescriptor || !std::equal(report.begin(), report.end(), descriptor_.begin(), descriptor_.end())) {
            stream_.Drop();
            break;
          }
          greeted_ = true;
          continue;
        }
        // Anything else from the device, and reports that do not fit, are skipped.
        if (type == kVhidInput && ToInputReport(report, reportIds, out.subspan(bytes, length)) &&
            Takes(out.subspan(bytes, length)))
          bytes += length;
        continue;
      }
      if (stream_.gone() || !stream_.Receive()) break;
    }
    if (bytes != 0) return {HidReadStatus::kReports, bytes};
    return {stream_.gone() ? HidReadStatus::kRemoved : HidReadStatus::kNothing, 0};
  }

  int Descriptor() const override { return stream_.gone() ? -1 : stream_.fd(); }

 private:
  VhidStream stream_;
  std::vector<uint8_t> descriptor_;
  bool greeted_ = false;
};

}  // namespace

void VhidStream::Drop() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  gone_ = true;
}

bool VhidStream::Receive() {
  if (gone_) return false;
  uint8_t chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      if (start_ != 0 && start_ == rx_.size()) {
        rx_.clear();
        start_ = 0;
      }
      rx_.insert(rx_.end(), chunk, chunk + n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Drop();
    return false;
  }
}

bool VhidStream::TakeMessage(uint8_t& type, std::span<const uint8_t>& bytes) {
  const size_t have = rx_.size() - start_;
  if (have < kHeader) return Compact();
  const uint8_t* m = rx_.data() + start_;
  const size_t length = m[1] | (size_t{m[2]} << 8);
  if (have - kHeader < length) return Compact();
  type = m[0];
  bytes = {m + kHeader, length};
  start_ += kHeader + length;
  return true;
}

// Moves a partial message to the front; always false.
bool VhidStream::Compact() {
  if (start_ != 0) {
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<ptrdiff_t>(start_));
    start_ = 0;
  }
  return false;
}

int ConnectVirtual(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  // Only the user's own sockets: the directory is checked by the enumeration.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // A device whose backlog is full refuses (EAGAIN) rather than making us wait.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

std::unique_ptr<HidDeviceFile> OpenVirtual(int fd, std::vector<uint8_t> descriptor, const HidDescriptorInfo& info,
                                           size_t collection) {
  if (fd < 0) return nullptr;
  auto device = std::make_unique<VirtualFile>(fd, std::move(descriptor));
  if (collection >= info.collections.size()) return nullptr;
  device->Select(info, collection);
  return device;
}

}  // namespace os::lnx
