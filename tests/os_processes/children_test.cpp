// Children started through the linux backend's process service are
// collected by the loop as they end: no zombie stays, and whoever asked is
// told once, with the wait status.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/processes.h"
#include "os/timers.h"

namespace {

// What /proc says of a process: 'Z' for a zombie, 0 once it is gone.
char State(os::ProcessId id) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/stat", static_cast<unsigned>(id));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return 0;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

struct Ending {
  os::ProcessId id;
  int status;
};

class Children : public testing::Test {
 protected:
  // Runs the loop until `done` holds, at most 5 s. Nothing here looks
  // again and again: the loop wakes when a child's end is told.
  bool RunUntil(const std::function<bool()>& done) {
    if (done()) return true;
    bool expired = false;
    const os::TimerId limit = os::timers().Start(5000, [&expired] {
      expired = true;
      os::loop().Quit(0);
    });
    check_ = [&] {
      if (done()) os::loop().Quit(0);
    };
    os::loop().Run();
    os::timers().Kill(limit);
    check_ = nullptr;
    return !expired && done();
  }

  void RunFor(uint32_t ms) {
    const os::TimerId end = os::timers().Start(ms, [] { os::loop().Quit(0); });
    os::loop().Run();
    os::timers().Kill(end);
  }

  // A callback that records each ending and ends the loop when asked to.
  std::function<void(os::ProcessId, int)> Record() {
    return [this](os::ProcessId id, int status) {
      endings_.push_back({id, status});
      if (check_) check_();
    };
  }

  int argc_ = 1;
  char name_[16] = "children_test";
  char* argv_[2] = {name_, nullptr};
  os::LinuxBackend backend_{argc_, argv_, false};
  std::vector<Ending> endings_;
  std::function<void()> check_;
};

TEST_F(Children, EachEndIsCollectedAndToldOnceWithItsStatus) {
  struct Case {
    const char* line;
    bool exited;
    int code;  // exit code, or the signal
  } const cases[] = {
      {"/bin/sh -c 'exit 3'", true, 3},
      {"/bin/true", true, 0},
      {"/bin/sh -c 'kill -KILL $$'", false, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t before = endings_.size();
    const os::ProcessId id = os::processes().Spawn(c.line, Record());
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(RunUntil([&] { return endings_.size() > before; }));
    ASSERT_EQ(endings_.size(), before + 1);
    EXPECT_EQ(endings_.back().id, id);
    const int status = endings_.back().status;
    if (c.exited) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << status;
    }
    EXPECT_EQ(State(id), 0) << "still there, not collected";
  }
  // Nothing more is told, however long the loop runs.
  RunFor(100);
  EXPECT_EQ(endings_.size(), 3u);
}

TEST_F(Children, ChildNobodyWatchesLeavesNoZombie) {
  // Started without a callback, as the Skype client is: before, it stayed a
  // zombie until the program next listed or started processes.
  const os::ProcessId id = os::processes().Spawn("/bin/true");
  ASSERT_NE(id, 0u);
  // A second child, told of, says when the loop has had its chance; the
  // first has ended well before (its end is collected in the same turn or
  // an earlier one).
  ASSERT_TRUE(os::processes().Start("/bin/true"));
  const os::ProcessId marker = os::processes().Spawn("/bin/sh -c 'sleep 0.2'", Record());
  ASSERT_TRUE(RunUntil([&] { return !endings_.empty(); }));
  EXPECT_EQ(endings_[0].id, marker);
  EXPECT_EQ(State(id), 0) << "a zombie stays";
  for (const auto& entry : std::vector<os::ProcessId>{id, marker}) EXPECT_NE(State(entry), 'Z');
}

TEST_F(Children, OtherChildrenOfTheProgramAreLeftToTheirOwnParent) {
  // A child made by other code (a test's helper, Qt's QProcess) is waited
  // for by that code; the service never takes its status away.
  const pid_t own = fork();
  ASSERT_GE(own, 0);
  if (own == 0) _exit(7);
  ASSERT_NE(os::processes().Spawn("/bin/sh -c 'sleep 0.1'", Record()), 0u);
  ASSERT_TRUE(RunUntil([&] { return !endings_.empty(); }));
  int status = 0;
  ASSERT_EQ(waitpid(own, &status, 0), own);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST_F(Children, CallbackMayStartTheProgramAgain) {
  // As a supervisor does when its child dies.
  std::vector<os::ProcessId> started;
  std::function<void(os::ProcessId, int)> restart = [&](os::ProcessId id, int status) {
    endings_.push_back({id, status});
    if (started.size() < 3) started.push_back(os::processes().Spawn("/bin/true", restart));
    check_();
  };
  started.push_back(os::processes().Spawn("/bin/true", restart));
  ASSERT_TRUE(RunUntil([&] { return endings_.size() == 3; }));
  ASSERT_EQ(started.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(endings_[i].id, started[i]);
    EXPECT_EQ(State(started[i]), 0);
  }
}

TEST_F(Children, LineThatCannotStartGivesNoId) {
  bool told = false;
  EXPECT_EQ(os::processes().Spawn("'unterminated", [&](os::ProcessId, int) { told = true; }), 0u);
  EXPECT_EQ(os::processes().Spawn("kt6100-no-such-program-on-the-path", [&](os::ProcessId, int) { told = true; }), 0u);
  EXPECT_FALSE(told);
}

}  // namespace
