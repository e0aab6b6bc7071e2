// The simulation is as true as the fake platform: the fake backend nests
// timers and waits as the linux backend does (tests/os_linux runs the same).
#include <gtest/gtest.h>

#include "os/fake/fake.h"
#include "tests/support/loop_nesting.h"

namespace {

TEST(FakeLoop, ATimerWaitingInsideItselfRunsAgainInsideTheWait) {
  os::fake::FakePlatform platform;
  const kt_test::NestingTrace trace = kt_test::RunTimerNesting();
  kt_test::ExpectTimersRunInsideWaits(trace);
}

}  // namespace
