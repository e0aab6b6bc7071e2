// A contact's local time by city or by offset, and voicemail stamps in the
// PC's zone.
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include "handset/timezones.h"
#include "os/fake/fake.h"

namespace {

// Builds a UTC calendar instant and turns it into Unix seconds. Each field is narrowed to
// uint16_t, so only in-range calendar values are meant here. Seconds default to zero so most cases
// name just a minute.
int64_t Utc(int year, int month, int day, int hour, int minute, int second = 0) {
  os::CalendarTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = static_cast<uint16_t>(hour);
  t.minute = static_cast<uint16_t>(minute);
  t.second = static_cast<uint16_t>(second);
  return os::CalendarToUnix(t);
}

// Prints the date and the minute but not the seconds, so an instant one second before a
// transition, such as 00:59:59, shows as 00:59.
std::string Show(const os::CalendarTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.year, t.month, t.day, t.hour, t.minute);
  return text;
}

// Each field prints in at least two digits, and a value of 255 prints whole, which is how the
// zero-offset case below reads as 255:255.
std::string Show(HandsetClock c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u", c.hour, c.minute);
  return text;
}

class TimeZonesTest : public ::testing::Test {
 protected:
  os::fake::FakePlatform platform;
};

// Names are folded to upper case before the duplicate check because lookup ignores case (paris and
// PARIS find the same city). Each name must also lead back to its own zone through FindCityZone.
TEST(ZoneTables, EveryCityOnceAndEveryZoneNamed) {
  std::set<std::string> names;
  std::set<int> zones;
  for (const CityZone& city : CityZones) {
    std::string folded(city.name);
    for (char& c : folded) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(folded).second) << city.name;
    ASSERT_LT(city.zone, kZoneRuleCount) << city.name;
    zones.insert(city.zone);
    EXPECT_EQ(FindCityZone(city.name), city.zone) << city.name;
  }
  // Every zone is already checked to be below kZoneRuleCount, so an equal count of distinct zones
  // means each rule is used by at least one city.
  EXPECT_EQ(zones.size(), kZoneRuleCount);
}

TEST_F(TimeZonesTest, CityTimesInBothHemispheres) {
  struct Case {
    const char* city;
    int64_t utc;
    const char* expected;
  };
  // Noon UTC in mid-January and mid-July puts one hemisphere in daylight time and the other not:
  // London reads 12:00 then 13:00, Sydney 23:00 (UTC + 11) then 22:00 (UTC + 10).
  const int64_t january = Utc(2026, 1, 15, 12, 0);
  const int64_t july = Utc(2026, 7, 15, 12, 0);
  const Case cases[] = {
      {"London", january, "12:00"},     {"London", july, "13:00"},
      {"Sydney", january, "23:00"},     {"Sydney", july, "22:00"},
      {"Santiago", january, "09:00"},   {"Santiago", july, "08:00"},
      {"Auckland", january, "01:00"},   {"Auckland", july, "00:00"},
      {"paris", july, "14:00"},         {"PARIS", january, "13:00"},
      {"Kathmandu", july, "17:45"},     {"Newfoundland", january, "08:30"},
      {"Newfoundland", july, "09:30"},  {"Nuku'alofa", july, "01:00"},
      {"Kwajalein", july, "00:00"},     {"Tellinn", july, "15:00"},
      {"Kuala Lumpura", july, "20:00"}, {"Indiana (East)", july, "07:00"},
      // Their rules name no day: standard time all year.
      {"Baghdad", july, "15:00"},       {"Tehran", july, "15:30"},
      // Not in the table: the PC's own time (here UTC + 2).
      {"Tallinn", july, "14:00"},       {"", july, "14:00"},
      {"Londonderry", july, "14:00"},
  };
  // The PC's offset shows only for names the table lacks. 12:00 UTC in July plus 120 minutes gives
  // the 14:00 expected for Tallinn, the empty name and Londonderry.
  platform.clock.SetZoneOffsetMinutes(120);
  for (const Case& c : cases) {
    platform.clock.SetUnixNow(c.utc);
    EXPECT_EQ(Show(LocalTimeForCity(c.city)), c.expected) << c.city;
  }
}

// Each pair sits one second before and exactly at a transition instant. So the local clock either
// jumps forward (London 00:59 to 02:00) or repeats an hour (01:59 back to 01:00).
TEST(ZoneLocalTime, TransitionsTakeEffectAtTheirInstant) {
  struct Case {
    const char* city;
    int64_t utc;
    const char* expected;
  };
  const Case cases[] = {
      // Last Sunday of March (a month with five Sundays) 01:00 standard,
      // last Sunday of October (four) 02:00 daylight.
      {"London", Utc(2026, 3, 29, 0, 59, 59), "2026-03-29 00:59"},
      {"London", Utc(2026, 3, 29, 1, 0), "2026-03-29 02:00"},
      {"London", Utc(2026, 10, 25, 0, 59, 59), "2026-10-25 01:59"},
      {"London", Utc(2026, 10, 25, 1, 0), "2026-10-25 01:00"},
      // Southern summer spans the turn of the year.
      {"Sydney", Utc(2026, 3, 28, 15, 59, 59), "2026-03-29 02:59"},
      {"Sydney", Utc(2026, 3, 28, 16, 0), "2026-03-29 02:00"},
      {"Sydney", Utc(2026, 10, 24, 15, 59, 59), "2026-10-25 01:59"},
      {"Sydney", Utc(2026, 10, 24, 16, 0), "2026-10-25 03:00"},
      {"Sydney", Utc(2026, 12, 31, 13, 30), "2027-01-01 00:30"},
      // Third Sunday of March, first Sunday of October.
      {"Auckland", Utc(2026, 3, 14, 13, 59, 59), "2026-03-15 02:59"},
      {"Auckland", Utc(2026, 3, 14, 14, 0), "2026-03-15 02:00"},
      {"Auckland", Utc(2026, 10, 3, 13, 59, 59), "2026-10-04 01:59"},
      {"Auckland", Utc(2026, 10, 3, 14, 0), "2026-10-04 03:00"},
      // Second Saturday, west of UTC.
      {"Santiago", Utc(2026, 3, 14, 2, 59, 59), "2026-03-13 23:59"},
      {"Santiago", Utc(2026, 3, 14, 3, 0), "2026-03-13 23:00"},
      {"Santiago", Utc(2026, 10, 10, 3, 59, 59), "2026-10-09 23:59"},
      {"Santiago", Utc(2026, 10, 10, 4, 0), "2026-10-10 01:00"},
      {"Brasilia", Utc(2027, 2, 21, 1, 59, 59), "2027-02-20 23:59"},
      {"Brasilia", Utc(2027, 2, 21, 2, 0), "2027-02-20 23:00"},
  };
  for (const Case& c : cases) {
    os::CalendarTime local;
    // The city's zone index picks its rule. ASSERT stops the loop at the first instant the rule
    // cannot convert, naming the city.
    ASSERT_TRUE(ZoneLocalTime(ZoneRules[static_cast<size_t>(FindCityZone(c.city))], c.utc, local)) << c.city;
    EXPECT_EQ(Show(local), c.expected) << c.city << " at " << c.utc;
  }
}

TEST(ZoneLocalTime, OutsideTheCalendarFails) {
  os::CalendarTime local;
  // An instant half of the int64_t range away and one in 1601 both make ZoneLocalTime report false
  // instead of filling in a time.
  EXPECT_FALSE(ZoneLocalTime(ZoneRules[1], INT64_MAX / 2, local));
  EXPECT_FALSE(ZoneLocalTime(ZoneRules[57], Utc(1601, 1, 1, 0, 0), local));
}

// The offset is reduced modulo a day of 1440 minutes before it moves the clock. INT32_MAX leaves
// 127 minutes, so 12:00 reads 14:07. INT32_MIN leaves -128, giving 09:52, and 1500 leaves 60,
// taking 23:30 to 00:30.
TEST_F(TimeZonesTest, OffsetTimesModuloADay) {
  struct Case {
    int64_t utc;
    int32_t minutes;
    const char* expected;
  };
  const Case cases[] = {
      {Utc(2026, 5, 1, 23, 30), 1500, "00:30"},
      {Utc(2026, 5, 1, 12, 0), 60, "13:00"},
      {Utc(2026, 5, 1, 12, 0), 1440 + 330, "17:30"},  // a day of bias
      {Utc(2026, 5, 1, 23, 59), 1, "00:00"},
      {Utc(2026, 5, 1, 0, 15), -60, "23:15"},
      {Utc(2026, 5, 1, 12, 0), -210, "08:30"},
      {Utc(2026, 5, 1, 12, 0), -1441, "11:59"},
      {Utc(2026, 5, 1, 12, 0), INT32_MIN, "09:52"},
      {Utc(2026, 5, 1, 12, 0), INT32_MAX, "14:07"},
      {Utc(2026, 5, 1, 12, 0), 0, "255:255"},  // Skype gave none
  };
  for (const Case& c : cases) {
    platform.clock.SetUnixNow(c.utc);
    EXPECT_EQ(Show(LocalTimeForOffset(c.minutes)), c.expected) << c.minutes;
  }
}

TEST_F(TimeZonesTest, VoicemailStampsInThePcZone) {
  // UnixToLocal applies the PC zone's offset: instant 0 at -300 minutes reads 19:00 on the last
  // day of 1969.
  platform.clock.SetZoneOffsetMinutes(-300);
  EXPECT_EQ(Show(UnixToLocal(0)), "1969-12-31 19:00");
  platform.clock.SetZoneOffsetMinutes(60);
  EXPECT_EQ(Show(UnixToLocal(0)), "1970-01-01 01:00");
  // UINT32_MAX seconds is 2106-02-07 06:28 UTC, one hour later at +60 minutes, so the whole
  // unsigned 32-bit range converts without wrapping.
  EXPECT_EQ(Show(UnixToLocal(UINT32_MAX)), "2106-02-07 07:28");
}

}  // namespace
