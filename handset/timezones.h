// Time on the handsets: the PC's local time for voicemail stamps, and a
// contact's own local time from a built-in table of cities and zone rules
// or from the offset Skype gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "os/clock.h"

// A daylight-saving transition in the day-in-month convention: the
// occurrence-th weekday (Sunday = 0) of the month, 5 meaning the last one,
// at hour:minute local wall time (the start in standard time, the end in
// daylight time).
struct ZoneTransition {
  uint8_t month = 0;  // 1..12
  uint8_t weekday = 0;
  uint8_t occurrence = 0;  // 1..5
  uint8_t hour = 0;
  uint8_t minute = 0;
};

// Local standard time = UTC + offsetMinutes; during the daylight period
// local time is 60 minutes further ahead. A period whose start month lies
// after its end month spans the turn of the year.
struct ZoneRule {
  int16_t offsetMinutes = 0;
  bool daylight = false;
  ZoneTransition start;
  ZoneTransition end;
};

struct CityZone {
  const char* name;
  uint8_t zone;  // index into ZoneRules
};

inline constexpr size_t kZoneRuleCount = 58;
inline constexpr size_t kCityZoneCount = 130;
extern const std::array<ZoneRule, kZoneRuleCount> ZoneRules;
extern const std::array<CityZone, kCityZoneCount> CityZones;

// The calendar time, in a zone, of seconds since 1970 UTC. A rule whose
// transitions name no day (an occurrence outside 1..5, as the rules of
// Baghdad and Tehran hold) converts at its standard offset: those places
// no longer keep daylight saving. False only when the time lies outside
// the calendar's range.
bool ZoneLocalTime(const ZoneRule& rule, int64_t unixSeconds, os::CalendarTime& local);

// The CityZones entry whose name equals `city` ignoring the letter case
// of "A" to "Z"; -1 when none does (or for null).
int FindCityZone(const char* city);

// Hour and minute as a handset shows them; 255, 255 when unknown.
struct HandsetClock {
  uint8_t hour = 0;
  uint8_t minute = 0;
  bool operator==(const HandsetClock&) const = default;
};

// A voicemail's time stamp in the PC's local time (UTC if the PC cannot
// convert it).
os::CalendarTime UnixToLocal(uint32_t unixSeconds);

// The current time in the city's zone; the PC's local time for a city not
// in the table.
HandsetClock LocalTimeForCity(const char* city);

// The current UTC time moved by `minutes`, modulo 24 hours (so whole days
// of bias and negative offsets give the right clock time). 0 means Skype
// gave no offset: 255, 255.
HandsetClock LocalTimeForOffset(int32_t minutes);
