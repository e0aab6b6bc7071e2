// System facts on Linux: the system version the program behaves as, and the
// machine-wide single-instance lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "os/system.h"

namespace os::lnx {

// The variable that sets the version the program behaves as ("5.1",
// "6.0", ...); unset or empty means 5.0.
inline constexpr const char* kSystemVersionVariable = "KT6100_SYSTEM_VERSION";

// Reads "<major>.<minor>": each part one to three digits, no sign, no
// leading zero, no blanks, nothing else. False for anything else.
bool ParseSystemVersion(std::string_view text, uint32_t& major, uint32_t& minor);

class LinuxSystem : public System {
 public:
  LinuxSystem() = default;
  ~LinuxSystem() override;
  LinuxSystem(const LinuxSystem&) = delete;
  LinuxSystem& operator=(const LinuxSystem&) = delete;

  // The NT family, 5.0 or what the variable sets. A variable that is set
  // but not a version makes the query fail: a mistyped setting must not
  // quietly run the program as another system.
  bool Version(SystemVersion& version) override;

  // A Unix socket bound in the abstract namespace under `name`: the
  // namespace is the machine's (all users share it) and the name vanishes
  // with the socket, so a crashed holder leaves no stale lock. Names of
  // 1 to 107 bytes.
  bool AcquireInstanceLock(std::string_view name) override;
  void ReleaseInstanceLock() override;

 private:
  int lock_ = -1;
};

}  // namespace os::lnx
