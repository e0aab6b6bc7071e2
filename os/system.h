// Facts about the machine and the machine-wide single-instance lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

struct SystemVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t platformId = 0;  // 1 = the 9x family, 2 = the NT family
};

class System {
 public:
  virtual ~System() = default;

  // The system version the program behaves as. False when it cannot be read.
  virtual bool Version(SystemVersion& version) = 0;

  // Takes the machine-wide lock of this name, shared by all users, held
  // until ReleaseInstanceLock or the end of the process. False when another
  // process holds it.
  virtual bool AcquireInstanceLock(std::string_view name) = 0;
  virtual void ReleaseInstanceLock() = 0;
};

}  // namespace os
