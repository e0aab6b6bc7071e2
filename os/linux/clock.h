// Clock of the linux backend: the monotonic clock for the tick count, the
// real-time clock for calendar time, the system's zone database for local
// time.
#pragma once

#include "os/clock.h"

namespace os::lnx {

class LinuxClock final : public Clock {
 public:
  uint32_t TickCount() override;
  int64_t UnixNow() override;
  bool UnixToLocal(int64_t unixSeconds, CalendarTime& local) override;
};

}  // namespace os::lnx
