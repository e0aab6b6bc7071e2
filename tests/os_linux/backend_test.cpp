// The linux backend's clock, loop, timers and the windows of one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>

#include "os/clock.h"
#include "os/platform.h"
#include "os/loop.h"
#include "os/timers.h"
#include "os/windows.h"
#include "tests/support/loop_nesting.h"

namespace {

// ---- clock ----

TEST(LinuxClock, TickCountAndNowFollowTheSystemClocks) {
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const auto expected = static_cast<uint32_t>(static_cast<uint64_t>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000);
  EXPECT_LE(os::clock().TickCount() - expected, 50u);
  const int64_t now = os::clock().UnixNow();
  EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 1);
}

class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, hadTz_ = true;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

struct LocalCase {
  const char* zone;
  int64_t unix;
  bool ok;
  os::CalendarTime local;  // year, month, dayOfWeek, day, hour, minute, second
};

TEST_F(LocalTime, ConvertsThroughTheMachinesZone) {
  // The ends of the calendar's range (os::UnixToCalendar).
  constexpr int64_t kFirst = -11644473600;  // 1601-01-01 00:00:00 UTC
  constexpr int64_t kLast = 910692730085;   // 30828-09-14 02:48:05 UTC
  const LocalCase cases[] = {
      {"UTC0", 1782907200, true, {2026, 7, 3, 1, 12, 0, 0, 0}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1782907200, true, {2026, 7, 3, 1, 14, 0, 0, 0}},
      // Past midnight into the next day.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1768519800, true, {2026, 1, 5, 16, 0, 30, 0, 0}},
      // The last second before summer time, and the first in it.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774745999, true, {2026, 3, 0, 29, 1, 59, 59, 0}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1774746000, true, {2026, 3, 0, 29, 3, 0, 0, 0}},
      {"<+0530>-5:30", 1768519800, true, {2026, 1, 5, 16, 5, 0, 0, 0}},
      {"UTC0", kLast, true, {30828, 9, 4, 14, 2, 48, 5, 0}},
      {"UTC0", kFirst, true, {1601, 1, 1, 1, 0, 0, 0, 0}},
      // Out of the calendar's range, before or after the zone's offset.
      {"UTC0", kLast + 1, false, {}},
      {"UTC0", kFirst - 1, false, {}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kLast, false, {}},
      {"<-01>1", kFirst, false, {}},
  };
  for (const LocalCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.unix));
    setenv("TZ", c.zone, 1);
    os::CalendarTime local;
    ASSERT_EQ(os::clock().UnixToLocal(c.unix, local), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(local.year, c.local.year);
    EXPECT_EQ(local.month, c.local.month);
    EXPECT_EQ(local.dayOfWeek, c.local.dayOfWeek);
    EXPECT_EQ(local.day, c.local.day);
    EXPECT_EQ(local.hour, c.local.hour);
    EXPECT_EQ(local.minute, c.local.minute);
    EXPECT_EQ(local.second, c.local.second);
  }
}

TEST_F(LocalTime, ReadsTheZoneDatabase) {
  struct stat info{};
  if (stat("/usr/share/zoneinfo/Europe/Berlin", &info) != 0) GTEST_SKIP() << "no zone database";
  setenv("TZ", "Europe/Berlin", 1);
  os::CalendarTime local;
  ASSERT_TRUE(os::clock().UnixToLocal(1782907200, local));
  EXPECT_EQ(local.hour, 14);
  ASSERT_TRUE(os::clock().UnixToLocal(1768519800, local));
  EXPECT_EQ(local.day, 16);
  EXPECT_EQ(local.hour, 0);
}

// ---- loop and timers ----

TEST(LinuxLoop, RunsTimersUntilQuit) {
  int once = 0;
  int periodic = 0;
  os::TimerId self = 0;
  self = os::timers().Start(5, [&] {
    ++once;
    os::timers().Kill(self);
  });
  const os::TimerId tick = os::timers().Start(10, [&] { ++periodic; });
  const os::TimerId quit = os::timers().Start(120, [] { os::loop().Quit(42); });
  ASSERT_NE(self, 0u);
  ASSERT_NE(tick, 0u);
  EXPECT_EQ(os::loop().Run(), 42);
  os::timers().Kill(tick);
  os::timers().Kill(quit);
  EXPECT_EQ(once, 1);  // it killed itself inside its first call
  EXPECT_GE(periodic, 3);
}

TEST(LinuxLoop, SleepDispatchesNothingAndAPumpCatchesUpOnce) {
  int fired = 0;
  const os::TimerId id = os::timers().Start(1, [&] { ++fired; });
  os::loop().Sleep(40);
  EXPECT_EQ(fired, 0);
  os::loop().PumpOnce();
  EXPECT_EQ(fired, 1);
  os::timers().Kill(id);
  os::loop().Sleep(5);
  os::loop().PumpOnce();
  EXPECT_EQ(fired, 1);
}

TEST(LinuxLoop, ATimerWaitingInsideItselfRunsAgainInsideTheWait) {
  // The fake backend's tests run the same nesting (tests/simulation).
  const kt_test::NestingTrace trace = kt_test::RunTimerNesting();
  kt_test::ExpectTimersRunInsideWaits(trace);
}

// ---- windows of this process ----

TEST(LinuxWindowsLocal, RegisteredIdsAreStablePerName) {
  auto& w = os::windows();
  const uint32_t a = w.Register("KtTestLocalA");
  const uint32_t b = w.Register("KtTestLocalB");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(w.Register("KtTestLocalA"), a);
  EXPECT_EQ(w.Register(""), 0u);
}

TEST(LinuxWindowsLocal, SendsToOwnWindowsNestNoDeeperThanTheLimit) {
  auto& w = os::windows();
  int entered = 0;
  os::WindowHandle self = 0;
  self = w.Create([&](const os::Message& m) -> uint64_t {
    ++entered;
    // Without the limit this would run until the stack is gone.
    return w.Send(self, m.id, 0, 0) + 1;
  });
  ASSERT_NE(self, 0u);
  // The innermost send is refused (0); each level above adds one.
  EXPECT_EQ(w.Send(self, 0x401, 0, 0), static_cast<uint64_t>(os::kMaxSendDepth));
  EXPECT_EQ(entered, os::kMaxSendDepth);
  w.Destroy(self);
  EXPECT_EQ(w.Send(self, 0x401, 0, 0), 0u);
}

TEST(LinuxWindowsLocal, CopyDataNeedsOneOfOurWindowsAsSender) {
  auto& w = os::windows();
  std::string got;
  const os::WindowHandle a = w.Create([&](const os::Message& m) -> uint64_t {
    if (m.copy == nullptr) return 0;
    got.assign(m.copy->bytes.begin(), m.copy->bytes.end());
    return 1;
  });
  const uint8_t text[] = {'h', 'i'};
  EXPECT_EQ(w.SendCopyData(a, a, 0, text), 1u);
  EXPECT_EQ(got, "hi");
  EXPECT_EQ(w.SendCopyData(a, a + 1000, 0, text), 0u);  // not a window of ours
  EXPECT_EQ(w.SendCopyData(a, (a & 0xFFFFFFFF) | (uint64_t{1} << 32), 0, text), 0u);  // another process's
  w.Destroy(a);
}

}  // namespace
