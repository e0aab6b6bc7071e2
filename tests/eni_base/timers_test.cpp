// The tick and the host's one-shot timers in virtual time: one driver timer
// run per 10 ms step while the loop keeps up, several steps in one run when
// it does not.
#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"

namespace eni_test {
namespace {

class Timers : public ::testing::Test, public DriverFixture {
 protected:
  void SetUp() override { rec.recordTicks = false; }
  // The virtual time of the event `what`; -1 when it did not come.
  int64_t TimeOf(const std::string& what) const {
    for (size_t i = 0; i < rec.events.size(); ++i)
      if (rec.events[i] == what) return static_cast<int64_t>(rec.times[i]);
    return -1;
  }
  int Count(const std::string& what) const {
    return static_cast<int>(std::count(rec.events.begin(), rec.events.end(), what));
  }
};

TEST_F(Timers, ExpiresOnTheStepAfterItsTimeRanOut) {
  struct Case {
    uint16_t count;
    uint32_t tickBase;
  };
  // Near the tick clock's wrap as well as far from it.
  for (const Case c : {Case{1, 1000}, Case{3, 1000}, Case{10, 1000}, Case{3, 0xFFFFFF00u}}) {
    SCOPED_TRACE(testing::Message() << "count " << c.count << ", tick base " << c.tickBase);
    DriverFixture f;
    f.rec.recordTicks = false;
    f.platform.clock.SetTickBase(c.tickBase);
    f.Start();
    const uint32_t started = f.platform.clock.TickCount();
    EXPECT_EQ(f.driver.Timer(5, c.count), 0);
    // Step k of the timer is the k-th timer run after the start.
    const int expected = 10 * c.count + 1;
    for (int step = 1; step <= expected + 5; ++step) {
      f.RunFor(10);
      const bool expired = !f.rec.events.empty();
      EXPECT_EQ(expired, step >= expected) << "step " << step;
    }
    ASSERT_EQ(f.rec.events, std::vector<std::string>{"Expiry(5)"});
    EXPECT_EQ(static_cast<uint32_t>(f.rec.times[0] - started), uint32_t{100} * c.count + 10);
  }
}

TEST_F(Timers, RestartKeepsOneEntryWithTheNewTime) {
  Start();
  const uint64_t t0 = platform.clock.TickCount();
  driver.Timer(5, 3);
  RunFor(150);
  driver.Timer(5, 3);
  EXPECT_EQ(driver.timerCount(), 1u);
  EXPECT_EQ(driver.Timer(5, ENI_TIMER_QUERY), 1);
  RunFor(1000);
  EXPECT_EQ(Count("Expiry(5)"), 1);
  EXPECT_EQ(TimeOf("Expiry(5)") - static_cast<int64_t>(t0), 150 + 310);
}

TEST_F(Timers, NewestExpiresFirstOnePerStep) {
  Start();
  const uint64_t t0 = platform.clock.TickCount();
  driver.Timer(1, 2);
  driver.Timer(2, 2);
  driver.Timer(3, 2);
  RunFor(400);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"Expiry(3)", "Expiry(2)", "Expiry(1)"}));
  EXPECT_EQ(TimeOf("Expiry(3)") - static_cast<int64_t>(t0), 210);
  EXPECT_EQ(TimeOf("Expiry(2)") - static_cast<int64_t>(t0), 220);
  EXPECT_EQ(TimeOf("Expiry(1)") - static_cast<int64_t>(t0), 230);
}

TEST_F(Timers, AStalledLoopCatchesUpTenTicksInOneRunAndOneExpiryPerStep) {
  rec.recordTicks = true;
  Start();
  // Twelve timers due together, steps 11 to 22 of the stall, newest first.
  for (uint8_t id = 1; id <= 12; ++id) driver.Timer(id, 1);
  platform.loop.Sleep(1000);  // the thread dispatches nothing for a second
  rec.events.clear();
  platform.loop.PumpOnce();   // one late run of the driver timer
  std::vector<std::string> expected{"Tick"};
  for (int id = 12; id >= 4; --id) expected.push_back("Expiry(" + std::to_string(id) + ")");
  expected.push_back("Tick");  // step 20: the tick comes before that step's expiry
  for (int id = 3; id >= 1; --id) expected.push_back("Expiry(" + std::to_string(id) + ")");
  for (int i = 0; i < 8; ++i) expected.push_back("Tick");
  EXPECT_EQ(rec.events, expected);
  // Back in step: one step per run again.
  RunFor(200);
  EXPECT_EQ(rec.ticks, 11);
}

TEST_F(Timers, QueryAndCancel) {
  Start();
  EXPECT_EQ(driver.Timer(7, ENI_TIMER_QUERY), 0);
  EXPECT_EQ(driver.Timer(7, 5), 0);
  EXPECT_EQ(driver.Timer(7, ENI_TIMER_QUERY), 1);
  EXPECT_EQ(driver.Timer(8, ENI_TIMER_CANCEL), 0);  // no such timer: nothing happens
  EXPECT_EQ(driver.Timer(7, ENI_TIMER_CANCEL), 0);
  EXPECT_EQ(driver.Timer(7, ENI_TIMER_QUERY), 0);
  EXPECT_EQ(driver.Timer(9, ENI_TIMER_MAX), 0);  // 6553.4 s
  EXPECT_EQ(driver.Timer(9, ENI_TIMER_QUERY), 1);
  RunFor(2000);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(driver.timerCount(), 1u);
}

TEST_F(Timers, TheExpiryCallbackSeesItsEntryGoneAndMayRestartIt) {
  Start();
  int rounds = 0;
  rec.onExpiry = [&](uint8_t id) {
    rec.Add("query " + std::to_string(driver.Timer(id, ENI_TIMER_QUERY)));
    if (++rounds < 3) driver.Timer(id, 1);
  };
  const uint64_t t0 = platform.clock.TickCount();
  driver.Timer(5, 1);
  RunFor(1000);
  EXPECT_EQ(rec.events,
            (std::vector<std::string>{"Expiry(5)", "query 0", "Expiry(5)", "query 0", "Expiry(5)", "query 0"}));
  EXPECT_EQ(rec.times[0] - t0, 110u);
  EXPECT_EQ(rec.times[2] - rec.times[0], 110u);
}

TEST_F(Timers, TickAndExpiryNeverNestWhenTheyLetTheLoopRun) {
  Start();
  rec.onTick = [&] { RunFor(150); };    // long enough for a nested run to reach a tick
  rec.onExpiry = [&](uint8_t) { RunFor(50); };
  driver.Timer(1, 1);
  driver.Timer(2, 1);
  RunFor(2000);
  EXPECT_EQ(rec.deepestTick, 1);
  EXPECT_EQ(rec.deepestExpiry, 1);
  EXPECT_EQ(Count("Expiry(1)") + Count("Expiry(2)"), 2);
}

TEST_F(Timers, InitDropsTimersWithoutExpiringThem) {
  Start();
  driver.Timer(3, 1);
  ASSERT_TRUE(Init());
  RunFor(500);
  EXPECT_EQ(rec.Messages(), std::vector<std::string>{"Ready"});
}

TEST_F(Timers, TimeAndRandomFollowTheTickClock) {
  platform.clock.SetTickBase(0xFFFFFFF0u);
  EXPECT_EQ(driver.Time(), 0xFFFFFFF0u / 10);
  EXPECT_EQ(driver.Random(), 0xFFFFFFF0u);
  EXPECT_EQ(driver.Random(), driver.Random());  // same millisecond, same value
  platform.clock.Advance(10);
  EXPECT_EQ(driver.Time(), 429496729u);  // the largest value
  platform.clock.Advance(10);
  EXPECT_EQ(driver.Time(), 0u);
  EXPECT_EQ(driver.Random(), 4u);
}

}  // namespace
}  // namespace eni_test
