// The Linux system facts: the version setting and the instance lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "os/linux/system.h"

namespace {

// The rejected rows show what counts as a version: leading zeros such as "05.1" and "5.01", signs,
// blanks, a third part, a comma and any part of 1000 or more all fail, while "999.999" is the
// largest pair accepted.
TEST(ParseSystemVersion, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t major;
    uint32_t minor;
  };
  const Case cases[] = {
      {"5.0", true, 5, 0},    {"5.1", true, 5, 1},     {"6.0", true, 6, 0},     {"10.0", true, 10, 0},
      {"4.10", true, 4, 10},  {"0.0", true, 0, 0},     {"999.999", true, 999, 999},
      {"", false, 0, 0},      {"5", false, 0, 0},      {"5.", false, 0, 0},     {".1", false, 0, 0},
      {"5.1.2", false, 0, 0}, {" 5.1", false, 0, 0},   {"5.1 ", false, 0, 0},   {"5 .1", false, 0, 0},
      {"+5.1", false, 0, 0},  {"-5.1", false, 0, 0},   {"05.1", false, 0, 0},   {"5.01", false, 0, 0},
      {"1000.0", false, 0, 0}, {"5.1000", false, 0, 0}, {"5,1", false, 0, 0},   {"xp", false, 0, 0},
      {"5.1x", false, 0, 0},  {"0x5.1", false, 0, 0},
  };
  for (const Case& c : cases) {
    // 77 is a sentinel, so the checks below prove that a refused text leaves both outputs
    // untouched.
    uint32_t major = 77;
    uint32_t minor = 77;
    EXPECT_EQ(os::lnx::ParseSystemVersion(c.text, major, minor), c.ok) << c.text;
    EXPECT_EQ(major, c.ok ? c.major : 77) << c.text;
    EXPECT_EQ(minor, c.ok ? c.minor : 77) << c.text;
  }
}

TEST(LinuxSystem, VersionFollowsTheVariable) {
  struct Case {
    const char* setting;  // null: unset
    bool ok;
    uint32_t major;
    uint32_t minor;
  };
  // An unset or empty variable yields 5.0, and a trailing newline is refused, so the setting is
  // taken as it stands rather than trimmed.
  const Case cases[] = {
      {nullptr, true, 5, 0}, {"", true, 5, 0}, {"5.1", true, 5, 1}, {"6.0", true, 6, 0}, {"XP", false, 0, 0},
      {"5.1\n", false, 0, 0},
  };
  os::lnx::LinuxSystem system;
  for (const Case& c : cases) {
    if (c.setting)
      setenv(os::lnx::kSystemVersionVariable, c.setting, 1);
    else
      unsetenv(os::lnx::kSystemVersionVariable);
    os::SystemVersion version;
    EXPECT_EQ(system.Version(version), c.ok) << (c.setting ? c.setting : "unset");
    if (c.ok) {
      EXPECT_EQ(version.major, c.major);
      EXPECT_EQ(version.minor, c.minor);
      EXPECT_EQ(version.platformId, os::kPlatformNt);
    }
  }
  // Unsetting at the end leaves no setting behind for later tests in the same process.
  unsetenv(os::lnx::kSystemVersionVariable);
}

std::string LockName(const char* what) {
  // Appending the process id makes each run's lock names differ from those of any other process.
  return std::string("Global\\kt6100-test-") + what + "-" + std::to_string(getpid());
}

TEST(LinuxSystem, InstanceLockIsHeldOnceUntilReleased) {
  const std::string name = LockName("once");
  os::lnx::LinuxSystem first;
  os::lnx::LinuxSystem second;
  ASSERT_TRUE(first.AcquireInstanceLock(name));
  EXPECT_FALSE(second.AcquireInstanceLock(name));
  // The holder asking again for a name it already holds is refused too, so acquiring does not
  // nest.
  EXPECT_FALSE(first.AcquireInstanceLock(name));
  EXPECT_TRUE(second.AcquireInstanceLock(LockName("other")));
  second.ReleaseInstanceLock();
  first.ReleaseInstanceLock();
  // The name becomes free only after the first holder releases it.
  EXPECT_TRUE(second.AcquireInstanceLock(name));
}

TEST(LinuxSystem, InstanceLockGoesWithItsHolder) {
  const std::string name = LockName("holder");
  {
    os::lnx::LinuxSystem holder;
    ASSERT_TRUE(holder.AcquireInstanceLock(name));
  }
  os::lnx::LinuxSystem next;
  EXPECT_TRUE(next.AcquireInstanceLock(name));
}

TEST(LinuxSystem, InstanceLockNamesOfEveryLength) {
  os::lnx::LinuxSystem system;
  EXPECT_FALSE(system.AcquireInstanceLock(""));
  // Padding with 'x' builds a name of exactly 107 characters, which is accepted, while 108
  // characters and the empty name are both refused.
  const std::string longest = LockName("l") + std::string(107 - LockName("l").size(), 'x');
  EXPECT_FALSE(system.AcquireInstanceLock(longest + "x"));
  EXPECT_TRUE(system.AcquireInstanceLock(longest));
}

}  // namespace
