// One nesting of timers and waits, run the same way on any backend, so
// that the fake backend's tests can be held to what the linux backend does:
// a 10 ms timer whose first run waits 200 ms in rounds of "sleep 10 ms,
// dispatch once" (as the phone's waits for Skype do inside the station
// library's timer), beside a 30 ms timer. Header only: the fake and the
// linux test programs each build it against their own backend.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "os/clock.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/timers.h"

namespace kt_test {

struct NestingTrace {
  int nestedRuns = 0;       // runs of the waiting timer inside its own wait
  int deepest = 0;          // its deepest nesting
  int otherRunsInWait = 0;  // runs of the other timer inside the wait
  int runsAfterWait = 0;    // runs of the waiting timer after the wait, in 100 ms
};

inline NestingTrace RunTimerNesting() {
  NestingTrace trace;
  int depth = 0;
  bool waited = false;
  bool waiting = false;
  int otherRuns = 0;
  const os::TimerId self = os::timers().Start(10, [&] {
    ++depth;
    if (depth > trace.deepest) trace.deepest = depth;
    if (waiting) {
      ++trace.nestedRuns;
    } else if (waited) {
      ++trace.runsAfterWait;
    } else {
      waited = waiting = true;
      const uint32_t start = os::clock().TickCount();
      while (os::clock().TickCount() - start < 200) {
        os::loop().Sleep(10);
        os::loop().PumpOnce();
      }
      waiting = false;
      trace.otherRunsInWait = otherRuns;
    }
    --depth;
  });
  const os::TimerId other = os::timers().Start(30, [&] { ++otherRuns; });
  const uint32_t start = os::clock().TickCount();
  // The first run waits 200 ms inside it; then 100 ms more.
  while (!waited || os::clock().TickCount() - start < 400) {
    os::loop().Sleep(5);
    os::loop().PumpOnce();
    if (os::clock().TickCount() - start > 5000) break;
  }
  os::timers().Kill(self);
  os::timers().Kill(other);
  return trace;
}

// What both backends give: the waiting timer runs again inside its own wait
// (about once per round), one level deep, as does the other timer; after
// the wait it runs on as before.
inline void ExpectTimersRunInsideWaits(const NestingTrace& trace) {
  EXPECT_GE(trace.nestedRuns, 10);
  EXPECT_LE(trace.nestedRuns, 21);
  EXPECT_EQ(trace.deepest, 2);
  EXPECT_GE(trace.otherRunsInWait, 3);
  EXPECT_LE(trace.otherRunsInWait, 8);
  EXPECT_GE(trace.runsAfterWait, 5);
}

}  // namespace kt_test
