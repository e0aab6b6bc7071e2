// The linux backend's clock, loop, timers and the windows of one process.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/hid.h"
#include "os/platform.h"
#include "os/loop.h"
#include "os/timers.h"
#include "os/windows.h"
#include "support.h"
#include "tests/support/loop_nesting.h"

namespace {

// ---- clock ----

TEST(LinuxClock, TickCountAndNowFollowTheSystemClocks) {
  // The monotonic clock in milliseconds, cut to 32 bits: tv_sec 5 and tv_nsec 2500000 give 5002.
  // TickCount is read after this, so the unsigned difference below is small unless the two
  // disagree.
  timespec mono{};
  clock_gettime(CLOCK_MONOTONIC, &mono);
  const auto expected = static_cast<uint32_t>(static_cast<uint64_t>(mono.tv_sec) * 1000 + mono.tv_nsec / 1000000);
  EXPECT_LE(os::clock().TickCount() - expected, 50u);
  const int64_t now = os::clock().UnixNow();
  // UnixNow may differ from time() by at most one second either way.
  EXPECT_LE(std::llabs(now - static_cast<int64_t>(std::time(nullptr))), 1);
}

// Saves TZ before each test and restores or removes it afterwards, then calls tzset so later tests
// see the machine's own zone again.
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

// One conversion: the TZ value to set, the Unix seconds, whether UnixToLocal should succeed, and
// the expected local fields when it does.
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
  // 1782907200 is 12:00 UTC, so summer time at +2 gives 14:00. 1768519800 is 23:30 UTC on the
  // 15th, so +1 gives 00:30 and +5:30 gives 05:00 on the 16th. The range holds for the local
  // result: CEST puts kLast two hours past its end, and UTC-1 puts kFirst an hour before its
  // start.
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
    // When the conversion should fail, the output fields are not looked at.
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
  // Unlike the POSIX rule strings above, a named zone needs its file in the database.
  if (stat("/usr/share/zoneinfo/Europe/Berlin", &info) != 0) GTEST_SKIP() << "no zone database";
  setenv("TZ", "Europe/Berlin", 1);
  os::CalendarTime local;
  // The same two instants as the CET cases above, now with the rules taken from the database.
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
  // The callback reads `self` through the reference, so it sees the id Start returned here, as
  // long as it first runs inside Run below.
  self = os::timers().Start(5, [&] {
    ++once;
    os::timers().Kill(self);
  });
  const os::TimerId tick = os::timers().Start(10, [&] { ++periodic; });
  // Run ends with 42 after about 120 ms; by then the 10 ms timer must have fired at least three
  // times, a loose bound that leaves room for late dispatch.
  const os::TimerId quit = os::timers().Start(120, [] { os::loop().Quit(42); });
  ASSERT_NE(self, 0u);
  ASSERT_NE(tick, 0u);
  EXPECT_EQ(os::loop().Run(), 42);
  // The loop and timers belong to the whole process, so timers left alive would fire in later
  // tests.
  os::timers().Kill(tick);
  os::timers().Kill(quit);
  EXPECT_EQ(once, 1);  // it killed itself inside its first call
  EXPECT_GE(periodic, 3);
}

// Sleep blocks without dispatching, so the 1 ms timer stays unfired through 40 ms; one pump then
// runs it just once, not once per missed period, and after Kill it never runs again.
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

// The same nesting run and checks as the fake backend's tests use.
TEST(LinuxLoop, ATimerWaitingInsideItselfRunsAgainInsideTheWait) {
  // The fake backend's tests run the same nesting (tests/simulation).
  const kt_test::NestingTrace trace = kt_test::RunTimerNesting();
  kt_test::ExpectTimersRunInsideWaits(trace);
}

// ---- HID input by notice ----

TEST(LinuxHidInput, ReadableInputIsNoticedAndAGoneDeviceIsNoticedOnce) {
  char tmpl[] = "/tmp/kt6100-notice-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // The device's socket is put in the directory this variable names.
  setenv("KT6100_VHID_DIR", dir.c_str(), 1);
  // A device of one 8-byte input report, served by hand from this thread.
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string path = dir + "/device";
  // Copies at most one byte less than sun_path, and `a` was zeroed, so the path stays terminated.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const std::vector<uint8_t> descriptor{0x05, 0x0B, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x04, 0x75,
                                        0x08, 0x95, 0x07, 0x81, 0x02, 0xB1, 0x02, 0xC0};
  // A three-byte header, then the descriptor: byte 0 is 1, byte 1 the descriptor's length, byte 2
  // zero.
  std::vector<uint8_t> hello(3 + descriptor.size(), 0);
  hello[0] = 1;
  hello[1] = static_cast<uint8_t>(descriptor.size());
  std::copy(descriptor.begin(), descriptor.end(), hello.begin() + 3);
  std::vector<int> served;
  // Accepts every pending connection, sends each the greeting and keeps it open in `served`.
  auto serve = [&] {
    for (int c; (c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      (void)!send(c, hello.data(), hello.size(), MSG_NOSIGNAL);
      served.push_back(c);
    }
  };
  os::Hid& hid = os::hid();
  std::vector<std::string> paths;
  // Serving on each round answers any connection opened since the last one, until Enumerate lists
  // the device for 0x0B, 0x01.
  ASSERT_TRUE(kt::test::PumpUntil([&] {
    serve();
    paths = hid.Enumerate(0x0B, 0x01);
    return !paths.empty();
  }, 3000));
  const os::HidHandle h = hid.Open(paths.front());
  ASSERT_NE(h, 0u);
  // Serves any connection Open has made; the input below goes to the last connection served.
  serve();
  ASSERT_FALSE(served.empty());
  int notices = 0;
  std::vector<os::HidReadStatus> reads;
  // Each notice drains the device, reading until a status other than kReports and recording every
  // status.
  ASSERT_TRUE(hid.WatchInput(h, [&] {
    ++notices;
    uint8_t buffer[64];
    for (;;) {
      const os::HidRead r = hid.ReadInput(h, buffer);
      reads.push_back(r.status);
      if (r.status != os::HidReadStatus::kReports) break;
    }
  }));
  // A predicate that never holds just pumps for 100 ms, letting any early notice arrive before
  // `quiet` is taken.
  kt::test::PumpUntil([] { return false; }, 100);
  const int quiet = notices;  // the descriptor alone may make one notice
  const uint8_t input[] = {2, 8, 0, 4, 0x82, 0x11, 0x05, 0, 0, 0, 0};
  (void)!send(served.back(), input, sizeof input, MSG_NOSIGNAL);
  // A notice after the input must come, and some read must have returned reports.
  EXPECT_TRUE(kt::test::PumpUntil([&] { return notices > quiet; }, 2000));
  EXPECT_NE(std::find(reads.begin(), reads.end(), os::HidReadStatus::kReports), reads.end());
  // The device goes: one notice says so, and then no more, though the
  // connection stays readable.
  for (int c : served) close(c);
  // Closing every served connection must end the reads with kRemoved.
  EXPECT_TRUE(kt::test::PumpUntil([&] { return !reads.empty() && reads.back() == os::HidReadStatus::kRemoved; }, 2000));
  const int atRemoval = notices;
  // Another 200 ms of pumping must bring no further notice.
  kt::test::PumpUntil([] { return false; }, 200);
  EXPECT_EQ(notices, atRemoval);
  hid.Close(h);
  close(listener);
  unsetenv("KT6100_VHID_DIR");
  std::filesystem::remove_all(dir);
}

// ---- windows of this process ----

TEST(LinuxWindowsLocal, RegisteredIdsAreStablePerName) {
  // Register gives each name one nonzero id, the same id on every repeat, and 0 for the empty
  // name.
  auto& w = os::windows();
  const uint32_t a = w.Register("KtTestLocalA");
  const uint32_t b = w.Register("KtTestLocalB");
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(w.Register("KtTestLocalA"), a);
  EXPECT_EQ(w.Register(""), 0u);
}

// The window sends the same message to itself from inside its own handler. With a limit of 3, the
// fourth send is refused with 0, and the three handlers return 1, 2 and 3 on the way out, so the
// outer Send gives the limit and `entered` equals it.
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
  // A destroyed window's handle takes no more messages, and Send gives 0.
  EXPECT_EQ(w.Send(self, 0x401, 0, 0), 0u);
}

// The handler returns 0 for messages that carry no copy-data block, and 1 once it has stored the
// bytes.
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
  // Keeps the low 32 bits and puts 1 in the high 32, where winmsg_peer puts a process id when it
  // builds handles, so the sender names a window of another process.
  EXPECT_EQ(w.SendCopyData(a, (a & 0xFFFFFFFF) | (uint64_t{1} << 32), 0, text), 0u);  // another process's
  w.Destroy(a);
}

}  // namespace
