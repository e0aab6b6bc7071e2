// Tick count and calendar time.
#pragma once

#include <cstdint>

namespace os {

// Calendar fields as the handsets and the time-zone rules use them.
struct CalendarTime {
  uint16_t year = 0;
  uint16_t month = 0;      // 1..12
  uint16_t dayOfWeek = 0;  // Sunday = 0
  uint16_t day = 0;        // 1..31
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Milliseconds since the machine started; wraps after 2^32 ms.
  virtual uint32_t TickCount() = 0;

  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t UnixNow() = 0;

  // Converts seconds since 1970 (UTC) to the machine's local calendar time
  // through its time-zone settings. False when the time cannot be converted.
  virtual bool UnixToLocal(int64_t unixSeconds, CalendarTime& local) = 0;
};

// Calendar fields of seconds since 1970 in UTC (proleptic Gregorian).
// False outside the range of file times (1601-01-01 to 30828-09-14).
bool UnixToCalendar(int64_t unixSeconds, CalendarTime& utc);
// The inverse, for valid fields.
int64_t CalendarToUnix(const CalendarTime& utc);

// The current UTC and local time of the installed clock.
CalendarTime UtcNow();
CalendarTime LocalNow();

}  // namespace os
