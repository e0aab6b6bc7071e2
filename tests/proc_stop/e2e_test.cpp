// The built proc_stop against real processes. Copies of /bin/sleep carry
// the image names. The test runs itself in a private process namespace
// where the machine allows it, so that it neither sees nor ends anyone
// else's kt6100; elsewhere it refuses to run while another kt6100 exists.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrivateVariable = "KT_PROC_STOP_E2E_PRIVATE";

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Waits for a child for at most `seconds`; its wait status, or -1.
int WaitFor(pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
    usleep(10 * 1000);
  }
}

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Another process of this name anywhere we can see.
bool AnotherRuns(const std::string& image) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    const std::string exe = std::string("/proc/") + entry->d_name + "/exe";
    char target[PATH_MAX];
    const ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
    if (n > 0 && fs::path(std::string(target, static_cast<size_t>(n))).filename() == image) found = true;
  }
  closedir(dir);
  return found;
}

class ProcStop : public testing::Test {
 protected:
  void SetUp() override {
    if (getenv(kPrivateVariable) == nullptr && AnotherRuns("kt6100"))
      GTEST_SKIP() << "another kt6100 runs on this machine and no private process namespace is available";
    char pattern[] = "/tmp/proc_stop_e2e.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* name : {"kt6100", "old-kt6100"})
      fs::copy_file("/bin/sleep", dir_ / name, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    for (pid_t pid : children_) Stop(pid);
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  pid_t Run(const std::string& name) {
    const pid_t pid = Spawn({(dir_ / name).string(), "30"});
    EXPECT_GT(pid, 0) << name;
    children_.push_back(pid);
    return pid;
  }

  // Runs proc_stop and gives its wait status.
  int RunProcStop() {
    const pid_t pid = Spawn({PROC_STOP_PATH});
    EXPECT_GT(pid, 0);
    return WaitFor(pid, 20);
  }

  fs::path dir_;
  std::vector<pid_t> children_;
};

TEST_F(ProcStop, EndsThePhoneProgramAndNothingElse) {
  const pid_t longer = Run("old-kt6100");
  const pid_t phone = Run("kt6100");
  const pid_t other = Spawn({"/bin/sleep", "30"});
  children_.push_back(other);

  const auto start = std::chrono::steady_clock::now();
  const int status = RunProcStop();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // It asked politely, and the program ended on that.
  const int phoneStatus = WaitFor(phone, 5);
  ASSERT_NE(phoneStatus, -1) << "kt6100 still runs";
  EXPECT_TRUE(WIFSIGNALED(phoneStatus) && WTERMSIG(phoneStatus) == SIGTERM) << phoneStatus;
  EXPECT_LT(took, std::chrono::seconds(2));

  EXPECT_TRUE(Running(longer));
  EXPECT_TRUE(Running(other));
}

TEST_F(ProcStop, WithNothingToStopExitsZeroAndEndsNothing) {
  const pid_t longer = Run("old-kt6100");
  const pid_t other = Spawn({"/bin/sleep", "30"});
  children_.push_back(other);

  const int status = RunProcStop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(Running(longer));
  EXPECT_TRUE(Running(other));
}

// Runs the tests again inside a private process namespace (with its own
// /proc) when unshare can make one; false when it cannot.
bool RerunPrivately(char** argv) {
  if (getenv(kPrivateVariable) != nullptr) return false;
  const std::vector<std::string> prefix = {"unshare", "--user", "--map-root-user", "--pid",
                                           "--fork",  "--mount-proc", "--kill-child"};
  std::vector<std::string> probe = prefix;
  probe.insert(probe.begin(), "/usr/bin/env");
  probe.push_back("true");
  const pid_t tried = Spawn(probe);
  int status = 0;
  if (tried <= 0 || waitpid(tried, &status, 0) != tried || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  std::vector<char*> args;
  for (const std::string& word : prefix) args.push_back(const_cast<char*>(word.c_str()));
  for (char** arg = argv; *arg != nullptr; ++arg) args.push_back(*arg);
  args.push_back(nullptr);
  setenv(kPrivateVariable, "1", 1);
  execvp(args[0], args.data());
  unsetenv(kPrivateVariable);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  RerunPrivately(argv);
  std::printf("%s\n", getenv(kPrivateVariable) ? "in a private process namespace"
                                                : "in the machine's process namespace");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
