// Suspend and resume notices, delivered to a window as kWmPowerBroadcast.
#pragma once

#include <cstdint>

#include "os/windows.h"

namespace os {

inline constexpr uint64_t kPowerSuspend = 4;           // about to suspend
inline constexpr uint64_t kPowerResumeCritical = 6;
inline constexpr uint64_t kPowerResumeSuspend = 7;     // resumed

class Power {
 public:
  virtual ~Power() = default;

  // From now on power notices go to `window` (0 stops them). Quietly nothing
  // where the machine reports none.
  virtual void Notify(WindowHandle window) = 0;
};

}  // namespace os
