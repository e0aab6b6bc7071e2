// Facts about the machine and the machine-wide single-instance lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

inline constexpr uint32_t kPlatform9x = 1;
inline constexpr uint32_t kPlatformNt = 2;

struct SystemVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t platformId = 0;  // kPlatform9x, kPlatformNt, or another family
};

class System {
 public:
  virtual ~System() = default;

  // The system version the program behaves as. False when it cannot be read.
  virtual bool Version(SystemVersion& version) = 0;

  // Takes the machine-wide lock of this name, shared by all users, held
  // until ReleaseInstanceLock or the end of the process. One lock at a
  // time. False when another process (or this one) holds it, or when it
  // cannot be made.
  virtual bool AcquireInstanceLock(std::string_view name) = 0;
  virtual void ReleaseInstanceLock() = 0;
};

}  // namespace os
