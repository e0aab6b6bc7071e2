// Machine settings on Linux: the registry stand-in file (os/registry_ini.h),
// `$KT6100_REGISTRY` or else /etc/kt6100/registry.ini.
#pragma once

#include <string>
#include <string_view>

#include "os/registry_ini.h"
#include "os/settings.h"

namespace os::lnx {

inline constexpr const char* kRegistryVariable = "KT6100_REGISTRY";
inline constexpr const char* kDefaultRegistryPath = "/etc/kt6100/registry.ini";

enum class RegistryFileRead {
  kRead,
  kMissing,     // no such file
  kUnreadable,  // cannot be opened or read, or is not a regular file
  kTooLarge,    // more than kRegistryMaxBytes
};

// Reads the whole registry file into `text` (cleared unless kRead). Only
// regular files are read, so a FIFO or a device at the path can neither
// block nor flood the reader.
RegistryFileRead ReadRegistryFile(const std::string& path, std::string& text);

class LinuxSettings final : public Settings {
 public:
  // The file that the variable names when it is set and not empty, else
  // the default; decided once, here.
  LinuxSettings();
  explicit LinuxSettings(std::string path) : path_(std::move(path)) {}
  LinuxSettings(const LinuxSettings&) = delete;
  LinuxSettings& operator=(const LinuxSettings&) = delete;

  const std::string& path() const { return path_; }

  // Reads the file afresh on each open; a file that cannot be read (see
  // RegistryFileRead) has no keys.
  SettingsKey OpenMachineKey(std::string_view path) override;
  void CloseKey(SettingsKey key) override { open_.Close(key); }
  bool EnumValue(SettingsKey key, size_t index, size_t nameCapacity, size_t dataCapacity, std::string& name,
                 std::string& data) override {
    return open_.Enum(key, index, nameCapacity, dataCapacity, name, data);
  }

 private:
  std::string path_;
  OpenRegistryKeys open_;
};

}  // namespace os::lnx
