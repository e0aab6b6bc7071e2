/*
 * Reads the version the program behaves as from the environment and holds the single-instance
 * lock. The lock is a Unix socket in the abstract namespace whose descriptor lives in lock_ from a
 * successful AcquireInstanceLock until ReleaseInstanceLock or destruction.
 */
#include "os/linux/system.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace os::lnx {
namespace {

bool ParsePart(std::string_view text, uint32_t& value) {
  // Three digits cap a part at 999, so the value cannot overflow; "0" alone passes while "05"
  // fails.
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return true;
}

}  // namespace

bool ParseSystemVersion(std::string_view text, uint32_t& major, uint32_t& minor) {
  // Only the first dot splits, so "5.1.2" leaves "1.2" as the minor part, and its dot then fails
  // the digit check.
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  uint32_t a = 0;
  uint32_t b = 0;
  if (!ParsePart(text.substr(0, dot), a) || !ParsePart(text.substr(dot + 1), b)) return false;
  major = a;
  minor = b;
  return true;
}

LinuxSystem::~LinuxSystem() { ReleaseInstanceLock(); }

bool LinuxSystem::Version(SystemVersion& version) {
  SystemVersion result{5, 0, kPlatformNt};
  const char* setting = std::getenv(kSystemVersionVariable);
  // On a malformed setting `version` is left as it was.
  if (setting != nullptr && *setting != '\0' && !ParseSystemVersion(setting, result.major, result.minor))
    return false;
  version = result;
  return true;
}

bool LinuxSystem::AcquireInstanceLock(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The abstract namespace: a leading zero byte, then the name.
  if (lock_ >= 0 || name.empty() || name.size() > sizeof address.sun_path - 1) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // Not inherited: a program this one starts must not keep the lock.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // The length covers only the zero byte and the name; counting the whole of sun_path would make
  // its trailing zeros part of the abstract name.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // Bind fails when any process on the machine already holds a socket under this name.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return false;
  }
  lock_ = fd;
  return true;
}

void LinuxSystem::ReleaseInstanceLock() {
  if (lock_ >= 0) close(lock_);
  // Reset so that a second release or the destructor closes nothing twice.
  lock_ = -1;
}

}  // namespace os::lnx
