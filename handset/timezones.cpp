/*
 * Turns a UTC instant into a contact's local clock time, either through a rule table reached by
 * city name or through a raw minute offset. The small constexpr helpers build that table at
 * compile time. ZoneLocalTime applies a rule's standard offset, then decides whether daylight
 * saving applies by working out that year's two transition instants with TransitionWallTime.
 * LocalTimeForCity falls back to the PC's local clock when the city is unknown or the conversion
 * fails. LocalTimeForOffset works from the current UTC time alone, and UnixToLocal gives voicemail
 * stamps in PC local time, with UTC as the fallback.
 */
#include "handset/timezones.h"

#include "os/platform.h"

namespace {

// Weekday values match CalendarTime::dayOfWeek, with Sunday = 0; only the days the table uses are
// named. Month values are 1-based like ZoneTransition::month.
enum Weekday : uint8_t { kSun = 0, kThu = 4, kFri = 5, kSat = 6 };
enum Month : uint8_t { kJan = 1, kFeb, kMar, kApr, kMay, kJun, kJul, kAug, kSep, kOct, kNov, kDec };
// Occurrence 5 asks for the last such weekday; TransitionWallTime steps back a week when the month
// has no fifth one.
constexpr uint8_t kLast = 5;

// Takes the occurrence first, as the table reads, and reorders it into the struct's month,
// weekday, occurrence order.
constexpr ZoneTransition On(uint8_t occurrence, uint8_t weekday, uint8_t month, uint8_t hour, uint8_t minute = 0) {
  return ZoneTransition{month, weekday, occurrence, hour, minute};
}

// The minutes take the sign of the hours: Offset(-3, 30) gives -180 - 30 = -210 and Offset(5, 45)
// gives 345. A zero hour counts as positive, so Offset(0, 30) gives +30.
constexpr int16_t Offset(int hours, int minutes = 0) {
  return static_cast<int16_t>(hours < 0 ? hours * 60 - minutes : hours * 60 + minutes);
}

// The transitions stay zeroed; ZoneLocalTime never reads them because daylight is false.
constexpr ZoneRule Fixed(int16_t offset) { return ZoneRule{offset, false, {}, {}}; }

constexpr ZoneRule Daylight(int16_t offset, ZoneTransition start, ZoneTransition end) {
  return ZoneRule{offset, true, start, end};
}

constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMinutesPerDay = 24 * 60;
constexpr int kDaylightAdvanceMinutes = 60;

// A transition with occurrence 0, as in rules 8 and 10, fails this check, so its rule converts at
// the standard offset. Checking that month lies in 1..12 also keeps DaysInMonth's table index in
// range.
bool NamesADay(const ZoneTransition& t) {
  return t.month >= 1 && t.month <= 12 && t.weekday <= 6 && t.occurrence >= 1 && t.occurrence <= kLast &&
         t.hour <= 23 && t.minute <= 59;
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The transition's wall time in `year`, as seconds counted like Unix time.
int64_t TransitionWallTime(unsigned year, const ZoneTransition& t) {
  // CalendarToUnix ignores dayOfWeek, so the first day's weekday comes from converting it to Unix
  // seconds and back again.
  os::CalendarTime first;
  first.year = static_cast<uint16_t>(year);
  first.month = t.month;
  first.day = 1;
  const int64_t firstDay = os::CalendarToUnix(first);
  os::CalendarTime fields;
  os::UnixToCalendar(firstDay, fields);
  // This finds the first matching weekday, then adds whole weeks. October 2024 starts on a Tuesday
  // (2), so the last Sunday gives 1 + (0+7-2)%7 = 6, plus 28 = 34. That is more than 31 days, so
  // the loop steps back to 27.
  unsigned day = 1 + (t.weekday + 7u - fields.dayOfWeek) % 7 + 7u * (t.occurrence - 1u);
  while (day > DaysInMonth(year, t.month)) day -= 7;  // occurrence 5: the last one
  // No offset is applied here: the result reads the wall clock as if it were UTC, and
  // ZoneLocalTime subtracts the zone's offset.
  return firstDay + (int64_t{day} - 1) * kMinutesPerDay * kSecondsPerMinute +
         (int64_t{t.hour} * 60 + t.minute) * kSecondsPerMinute;
}

// Only ASCII a to z are folded; all other bytes, including those above 0x7F, are compared
// unchanged.
uint8_t FoldUpper(char c) {
  const auto b = static_cast<uint8_t>(c);
  return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 'a' + 'A') : b;
}

// Both strings must be non-null. Comparing before testing for the terminator makes a prefix fail,
// so "Rome" against "Romeo" stops at 0 versus 'O'.
bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (FoldUpper(*a) != FoldUpper(*b)) return false;
    if (*a == 0) return true;
  }
}

// LocalNow itself already falls back to UTC when the machine cannot convert.
HandsetClock PcLocalClock() {
  const os::CalendarTime local = os::LocalNow();
  return {static_cast<uint8_t>(local.hour), static_cast<uint8_t>(local.minute)};
}

}  // namespace

const std::array<ZoneRule, kZoneRuleCount> ZoneRules = {{
    /* 0 */ Fixed(Offset(0)),
    /* 1 */ Daylight(Offset(0), On(kLast, kSun, kMar, 1), On(kLast, kSun, kOct, 2)),
    /* 2 */ Fixed(Offset(1)),
    /* 3 */ Daylight(Offset(1), On(kLast, kSun, kMar, 0), On(kLast, kSun, kOct, 1)),
    /* 4 */ Fixed(Offset(2)),
    /* 5 */ Daylight(Offset(2), On(kLast, kSun, kMar, 3), On(kLast, kSun, kOct, 4)),
    /* 6 */ Daylight(Offset(2), On(kLast, kFri, kApr, 0), On(kLast, kThu, kSep, 0)),
    /* 7 */ Fixed(Offset(3)),
    /* 8 */ Daylight(Offset(3), On(0, kSun, kApr, 3), On(0, kSun, kOct, 4)),
    /* 9 */ Daylight(Offset(3), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 10 */ Daylight(Offset(3, 30), On(0, kSun, kMar, 0), On(0, kSun, kSep, 0)),
    /* 11 */ Fixed(Offset(4)),
    /* 12 */ Daylight(Offset(4), On(kLast, kSun, kMar, 1), On(kLast, kSun, kOct, 1)),
    /* 13 */ Fixed(Offset(4, 30)),
    /* 14 */ Fixed(Offset(5)),
    /* 15 */ Daylight(Offset(5), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 16 */ Fixed(Offset(5, 30)),
    /* 17 */ Fixed(Offset(5, 45)),
    /* 18 */ Fixed(Offset(6)),
    /* 19 */ Daylight(Offset(6), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 20 */ Fixed(Offset(6, 30)),
    /* 21 */ Fixed(Offset(7)),
    /* 22 */ Daylight(Offset(7), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 23 */ Fixed(Offset(8)),
    /* 24 */ Daylight(Offset(8), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 25 */ Fixed(Offset(9)),
    /* 26 */ Daylight(Offset(9), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 27 */ Fixed(Offset(9, 30)),
    /* 28 */ Daylight(Offset(9, 30), On(kLast, kSun, kOct, 2), On(kLast, kSun, kMar, 3)),
    /* 29 */ Fixed(Offset(10)),
    /* 30 */ Daylight(Offset(10), On(kLast, kSun, kOct, 2), On(kLast, kSun, kMar, 3)),
    /* 31 */ Daylight(Offset(10), On(kLast, kSun, kMar, 2), On(kLast, kSun, kOct, 3)),
    /* 32 */ Fixed(Offset(11)),
    /* 33 */ Fixed(Offset(12)),
    /* 34 */ Daylight(Offset(12), On(1, kSun, kOct, 2), On(3, kSun, kMar, 3)),
    /* 35 */ Fixed(Offset(13)),
    /* 36 */ Fixed(Offset(-1)),
    /* 37 */ Daylight(Offset(-1), On(kLast, kSun, kMar, 0), On(kLast, kSun, kOct, 1)),
    /* 38 */ Daylight(Offset(-2), On(kLast, kSun, kMar, 2), On(kLast, kSun, kSep, 2)),
    /* 39 */ Fixed(Offset(-3)),
    /* 40 */ Daylight(Offset(-3), On(1, kSun, kNov, 0), On(3, kSun, kFeb, 0)),
    /* 41 */ Daylight(Offset(-3), On(kLast, kSat, kMar, 22), On(kLast, kSat, kOct, 23)),
    /* 42 */ Daylight(Offset(-3, 30), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 43 */ Fixed(Offset(-4)),
    /* 44 */ Daylight(Offset(-4), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 45 */ Daylight(Offset(-4), On(2, kSat, kOct, 0), On(2, kSat, kMar, 0)),
    /* 46 */ Fixed(Offset(-5)),
    /* 47 */ Daylight(Offset(-5), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 48 */ Fixed(Offset(-6)),
    /* 49 */ Daylight(Offset(-6), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 50 */ Daylight(Offset(-6), On(1, kSun, kMay, 2), On(kLast, kSun, kSep, 2)),
    /* 51 */ Fixed(Offset(-7)),
    /* 52 */ Daylight(Offset(-7), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 53 */ Daylight(Offset(-8), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 54 */ Daylight(Offset(-9), On(1, kSun, kApr, 2), On(kLast, kSun, kOct, 2)),
    /* 55 */ Fixed(Offset(-10)),
    /* 56 */ Fixed(Offset(-11)),
    /* 57 */ Fixed(Offset(-12)),
}};

// FindCityZone returns the first matching name, so a duplicate name never gets reached.
// LocalTimeForCity indexes ZoneRules with zone unchecked, so each zone must stay below
// kZoneRuleCount.
const std::array<CityZone, kCityZoneCount> CityZones = {{
    {"Casablanca", 0},     {"Monrovia", 0},
    {"London", 1},         {"Dublin", 1},        {"Edinburgh", 1},     {"Lisbon", 1},
    {"West Central Africa", 2},
    {"Amsterdam", 3},      {"Belgrade", 3},      {"Berlin", 3},        {"Brussels", 3},
    {"Madrid", 3},         {"Paris", 3},         {"Rome", 3},          {"Vienna", 3},
    {"Warsaw", 3},
    {"Harare", 4},         {"Jerusalem", 4},     {"Pretoria", 4},
    {"Athens", 5},         {"Bucharest", 5},     {"Helsinki", 5},      {"Istanbul", 5},
    {"Minsk", 5},          {"Riga", 5},          {"Tellinn", 5},
    {"Cairo", 6},
    {"Kuwait", 7},         {"Riyadh", 7},        {"Nairobi", 7},
    {"Baghdad", 8},
    {"Moscow", 9},         {"St. Petersburg", 9}, {"Volgograd", 9},
    {"Tehran", 10},
    {"Abu Dhabi", 11},     {"Muscat", 11},
    {"Baku", 12},          {"Tbilisi", 12},      {"Yerevan", 12},
    {"Kabul", 13},
    {"Islamabad", 14},     {"Karachi", 14},      {"Tashkent", 14},
    {"Ekaterinburg", 15},
    {"Calcutta", 16},      {"Chennai", 16},      {"Mumbai", 16},       {"New Delhi", 16},
    {"Kathmandu", 17},
    {"Astana", 18},        {"Dhaka", 18},        {"Sri Jayawardenepura", 18},
    {"Almaty", 19},        {"Novosibirsk", 19},
    {"Rangoon", 20},
    {"Bangkok", 21},       {"Hanoi", 21},        {"Jakarta", 21},
    {"Krasnoyarsk", 22},
    {"Beijing", 23},       {"Hong Kong", 23},    {"Kuala Lumpura", 23}, {"Perth", 23},
    {"Singapore", 23},     {"Taipei", 23},
    {"Irkutsk", 24},       {"Ulaan Bataar", 24},
    {"Osaka", 25},         {"Sapporo", 25},      {"Seoul", 25},        {"Tokyo", 25},
    {"Yakutsk", 26},
    {"Darwin", 27},
    {"Adelaide", 28},
    {"Brisbane", 29},      {"Guam", 29},         {"Port Moresby", 29},
    {"Canberra", 30},      {"Hobart", 30},       {"Melbourne", 30},    {"Sydney", 30},
    {"Vladivostok", 31},
    {"Magadan", 32},       {"Solomon Is.", 32},  {"New Caledonia", 32},
    {"Fiji", 33},          {"Kamchatka", 33},    {"Marshall Is.", 33},
    {"Auckland", 34},      {"Wellington", 34},
    {"Nuku'alofa", 35},
    {"Cape Verde Is.", 36},
    {"Azores", 37},
    {"Mid-Atlantic", 38},
    {"Buenos Aires", 39},  {"Georgetown", 39},
    {"Brasilia", 40},
    {"Greenland", 41},
    {"Newfoundland", 42},
    {"Caracas", 43},       {"La Paz", 43},
    {"Atlantic Time", 44},
    {"Santiago", 45},
    {"Bogota", 46},        {"Lima", 46},         {"Quito", 46},        {"Indiana (East)", 46},
    {"Eastern Time", 47},  {"Toronto", 47},      {"Montreal", 47},     {"Quebec", 47},
    {"Central America", 48}, {"Saskatchewan", 48},
    {"Central Time", 49},  {"Winnipeg", 49},
    {"Mexico City", 50},
    {"Arizona", 51},
    {"Mountain Time", 52}, {"Alberta", 52},      {"Edmonton", 52},
    {"Pacific Time", 53},  {"Vancouver", 53},    {"Yellowknife", 53},
    {"Alaska", 54},
    {"Hawaii", 55},
    {"Midway Island", 56}, {"Samoa", 56},
    {"Eniwetok", 57},      {"Kwajalein", 57},
}};

bool ZoneLocalTime(const ZoneRule& rule, int64_t unixSeconds, os::CalendarTime& local) {
  // For example, -210 minutes gives -12600 seconds.
  const int64_t offset = int64_t{rule.offsetMinutes} * kSecondsPerMinute;
  const int64_t standard = unixSeconds + offset;
  if (!rule.daylight || !NamesADay(rule.start) || !NamesADay(rule.end))
    return os::UnixToCalendar(standard, local);
  os::CalendarTime fields;
  // The year of the standard-time reading chooses which year's transitions are computed.
  if (!os::UnixToCalendar(standard, fields)) return false;
  // Both transitions of the standard-time year, as UTC instants: the start
  // is read in standard time, the end in daylight time.
  const int64_t advance = kDaylightAdvanceMinutes * kSecondsPerMinute;
  // Rule 1 (offset 0) starts at 01:00 standard time on the last Sunday of March, so start is 01:00
  // UTC. Its end is 02:00 daylight time, minus the 3600 s advance, which is also 01:00 UTC.
  const int64_t start = TransitionWallTime(fields.year, rule.start) - offset;
  const int64_t end = TransitionWallTime(fields.year, rule.end) - offset - advance;
  // In the southern-hemisphere rules start is later than end, so daylight covers everything
  // outside [end, start). For rule 30, a January instant lies before the March end, so it counts
  // as daylight.
  const bool inDaylight = start < end ? (unixSeconds >= start && unixSeconds < end)
                                      : (unixSeconds >= start || unixSeconds < end);
  return os::UnixToCalendar(standard + (inDaylight ? advance : 0), local);
}

int FindCityZone(const char* city) {
  if (city == nullptr) return -1;
  for (const CityZone& entry : CityZones)
    if (EqualIgnoringCase(entry.name, city)) return entry.zone;
  return -1;
}

// The unsigned argument stays inside UnixToCalendar's range, so the UTC fallback always fills
// local.
os::CalendarTime UnixToLocal(uint32_t unixSeconds) {
  os::CalendarTime local;
  if (!os::clock().UnixToLocal(unixSeconds, local)) os::UnixToCalendar(unixSeconds, local);
  return local;
}

HandsetClock LocalTimeForCity(const char* city) {
  const int zone = FindCityZone(city);
  if (zone < 0) return PcLocalClock();
  os::CalendarTime local;
  // The time comes from the installed clock, so a test clock controls it.
  if (!ZoneLocalTime(ZoneRules[static_cast<size_t>(zone)], os::clock().UnixNow(), local)) return PcLocalClock();
  return {static_cast<uint8_t>(local.hour), static_cast<uint8_t>(local.minute)};
}

HandsetClock LocalTimeForOffset(int32_t minutes) {
  // A zero offset is taken as "none given", not as UTC.
  if (minutes == 0) return {255, 255};
  const os::CalendarTime utc = os::UtcNow();
  // Floored modulo keeps a negative offset on the right clock time.
  int64_t total = (int64_t{utc.hour} * 60 + utc.minute + minutes) % kMinutesPerDay;
  if (total < 0) total += kMinutesPerDay;
  return {static_cast<uint8_t>(total / 60), static_cast<uint8_t>(total % 60)};
}
