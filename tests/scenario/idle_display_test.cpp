// The idle screen: after 20 s without a word from the base, every 20
// minutes, and at midnight.
#include <algorithm>

#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

class IdleDisplay : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }

  // Runs `ms` with handset 1 polling its status every 10 s, as an idle
  // handset does; returns the times at which handset 2 got an idle screen.
  std::vector<uint64_t> RunPolling(uint64_t ms) {
    std::vector<uint64_t> times;
    size_t seen = handsets[2].idleUpdates.size();
    const uint64_t end = now() + ms;
    while (now() < end) {
      handsets.PollStatus(1);
      const uint64_t until = std::min(end, now() + 10000);
      while (now() < until) {
        RunUntil([&] { return handsets[2].idleUpdates.size() != seen; }, until - now());
        if (handsets[2].idleUpdates.size() != seen) {
          seen = handsets[2].idleUpdates.size();
          times.push_back(now());
        }
      }
    }
    return times;
  }
};

TEST_F(IdleDisplay, EveryTwentySecondsWhileTheBaseIsSilent) {
  std::vector<uint64_t> times;
  for (size_t seen = 0; times.size() < 4;) {
    ASSERT_TRUE(RunUntil([&] { return handsets[1].idleUpdates.size() > seen; }, 21000));
    seen = handsets[1].idleUpdates.size();
    times.push_back(now());
  }
  for (size_t i = 1; i < times.size(); ++i) {
    EXPECT_GE(times[i] - times[i - 1], 20000u);
    EXPECT_LE(times[i] - times[i - 1], 20100u);
  }
  // What they show: the local time, the user online, no new voicemail.
  const sim::IdleScreen& idle = handsets[2].idle;
  EXPECT_EQ(idle.hour, 8);
  EXPECT_EQ(idle.status, 0);
  EXPECT_FALSE(idle.voicemail());
  EXPECT_EQ(handsets[1].idleUpdates, handsets[2].idleUpdates);

  // A poll after 19 s of silence brings one at once.
  ASSERT_TRUE(RunUntil([&] { return handsets[1].idleUpdates.size() > times.size(); }, 21000));
  Run(19000);
  const size_t before = handsets[1].idleUpdates.size();
  handsets.PollStatus(1);
  Run(50);
  EXPECT_EQ(handsets[1].idleUpdates.size(), before + 1);
  EXPECT_EQ(handsets[1].reply, "Setting 0, status ONLINE");
}

TEST_F(IdleDisplay, EveryTwentyMinutesWhileHandsetsPoll) {
  const uint64_t start = now();
  const std::vector<uint64_t> times = RunPolling(45 * 60 * 1000);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_LE(times[0] - start, 20u * 60 * 1000);
  EXPECT_GE(times[1] - times[0], 20u * 60 * 1000);
  EXPECT_LE(times[1] - times[0], 20u * 60 * 1000 + 100);
}

TEST_F(IdleDisplay, OnceAtMidnight) {
  SetLocalTime(2026, 12, 9, 23, 58, 30);
  const uint64_t midnight = now() + 90 * 1000;
  const std::vector<uint64_t> times = RunPolling(8 * 60 * 1000);
  ASSERT_EQ(times.size(), 1u);
  // The check runs every 10 s.
  EXPECT_GE(times[0], midnight);
  EXPECT_LE(times[0], midnight + 10100);
  EXPECT_EQ(handsets[2].idle.hour, 0);
  EXPECT_EQ(handsets[2].idle.minute, 0);
}

}  // namespace
}  // namespace kt_scenario
