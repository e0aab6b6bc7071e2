/*
 * Reads the machine registry file under a size cap and looks up keys in it for LinuxSettings. Each
 * OpenMachineKey rereads and reparses the file, so a key reflects the file at the moment it is
 * opened. The key found is handed to open_, which EnumValue and CloseKey then use.
 */
#include "os/linux/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace os::lnx {

RegistryFileRead ReadRegistryFile(const std::string& path, std::string& text) {
  text.clear();
  // c_str() would cut a path at its first zero byte and name a different file, so such a path is
  // reported as missing, like an empty one.
  if (path.empty() || path.find('\0') != std::string::npos) return RegistryFileRead::kMissing;
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // Only a missing entry or a path component that is not a directory counts as missing; permission
  // and every other error count as unreadable.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? RegistryFileRead::kMissing : RegistryFileRead::kUnreadable;

  RegistryFileRead result = RegistryFileRead::kRead;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = RegistryFileRead::kUnreadable;
  } else if (static_cast<unsigned long long>(info.st_size) > kRegistryMaxBytes) {
    result = RegistryFileRead::kTooLarge;
  } else {
    // The size may change while we read: never take more than the cap
    // plus one byte, which tells that the file grew past it.
    text.resize(kRegistryMaxBytes + 1);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        result = RegistryFileRead::kUnreadable;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (result == RegistryFileRead::kRead && got > kRegistryMaxBytes) result = RegistryFileRead::kTooLarge;
    // On any outcome but kRead the text is left empty.
    text.resize(result == RegistryFileRead::kRead ? got : 0);
    text.shrink_to_fit();
  }
  ::close(fd);
  return result;
}

LinuxSettings::LinuxSettings() {
  const char* chosen = std::getenv(kRegistryVariable);
  // An empty variable falls back to the default exactly as an unset one does.
  path_ = chosen != nullptr && *chosen != '\0' ? chosen : kDefaultRegistryPath;
}

SettingsKey LinuxSettings::OpenMachineKey(std::string_view path) {
  if (path.empty()) return nullptr;
  std::string text;
  if (ReadRegistryFile(path_, text) != RegistryFileRead::kRead) return nullptr;
  const std::vector<RegistryKey> keys = ParseRegistryIni(text);
  // The machine root is prefixed with no separator added, so the caller's path must begin with
  // whatever separator FindRegistryKey expects.
  std::string full(kMachineRoot);
  full.append(path);
  const RegistryKey* key = FindRegistryKey(keys, full);
  return key == nullptr ? nullptr : open_.Open(*key);
}

}  // namespace os::lnx
