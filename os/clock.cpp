/*
 * Converts between Unix seconds and UTC calendar fields with integer day arithmetic, and reads the
 * installed clock's current time. UnixToCalendar splits seconds into days and seconds of the day,
 * then maps days to a date through 400-year eras whose years start in March. LocalNow prefers the
 * machine's zone conversion and falls back to UTC.
 */
#include "os/clock.h"

#include "os/platform.h"

namespace os {
namespace {

// Days from 1970-01-01 to the given civil date, and back (H. Hinnant's
// algorithms for the proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the previous year, so a leap day falls at the end of its year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1: March 1 gives 0 and January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

bool UnixToCalendar(int64_t unixSeconds, CalendarTime& utc) {
  // 1601-01-01 .. 30827-12-31, the range of the calendar fields.
  constexpr int64_t kFirst = -11644473600;
  constexpr int64_t kLast = 910692730085;
  if (unixSeconds < kFirst || unixSeconds > kLast) return false;
  // -1 s floors to day -1 at 86399 s, which is 1969-12-31 23:59:59.
  int64_t days = unixSeconds / kSecondsPerDay;
  int64_t secs = unixSeconds % kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  utc.year = static_cast<uint16_t>(y);
  utc.month = static_cast<uint16_t>(m);
  utc.day = static_cast<uint16_t>(d);
  // 1970-01-01 was a Thursday.
  utc.dayOfWeek = static_cast<uint16_t>(((days % 7) + 7 + 4) % 7);
  utc.hour = static_cast<uint16_t>(secs / 3600);
  utc.minute = static_cast<uint16_t>(secs / 60 % 60);
  utc.second = static_cast<uint16_t>(secs % 60);
  utc.milliseconds = 0;
  return true;
}

int64_t CalendarToUnix(const CalendarTime& utc) {
  // Nothing is validated; dayOfWeek and milliseconds are ignored.
  return DaysFromCivil(utc.year, utc.month, utc.day) * kSecondsPerDay + utc.hour * 3600 +
         utc.minute * 60 + utc.second;
}

CalendarTime UtcNow() {
  CalendarTime t;
  // If the clock's time is out of range, the fields stay zero.
  UnixToCalendar(clock().UnixNow(), t);
  return t;
}

CalendarTime LocalNow() {
  const int64_t now = clock().UnixNow();
  CalendarTime t;
  if (!clock().UnixToLocal(now, t)) UnixToCalendar(now, t);
  return t;
}

}  // namespace os
