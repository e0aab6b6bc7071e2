#include "os/linux/clock.h"

#include <ctime>
#include <limits>

namespace os::lnx {

uint32_t LinuxClock::TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

int64_t LinuxClock::UnixNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}

bool LinuxClock::UnixToLocal(int64_t unixSeconds, CalendarTime& local) {
  CalendarTime utc;
  if (!UnixToCalendar(unixSeconds, utc)) return false;
  if (unixSeconds < std::numeric_limits<time_t>::min() || unixSeconds > std::numeric_limits<time_t>::max())
    return false;
  const time_t t = static_cast<time_t>(unixSeconds);
  // Reads TZ again, so that a change of zone is seen.
  tzset();
  tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return false;
  // Local time keeps to the calendar's range too; near its ends the
  // zone's offset may carry it out.
  if (!UnixToCalendar(unixSeconds + static_cast<int64_t>(fields.tm_gmtoff), utc)) return false;
  local.year = static_cast<uint16_t>(fields.tm_year + 1900);
  local.month = static_cast<uint16_t>(fields.tm_mon + 1);
  local.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  local.day = static_cast<uint16_t>(fields.tm_mday);
  local.hour = static_cast<uint16_t>(fields.tm_hour);
  local.minute = static_cast<uint16_t>(fields.tm_min);
  // A leap second shows as the last second of its minute.
  local.second = static_cast<uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  local.milliseconds = 0;
  return true;
}

}  // namespace os::lnx
