// The Linux process service against real processes: copies of /bin/sleep
// and /bin/touch under names of our own, started through the service.
#include "os/linux/processes.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "os/linux/system.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each test gets a fresh temporary directory. Every process id a test finds is recorded, so
// TearDown can kill it even after a failed assertion.
class LinuxProcessesTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created path.
    char pattern[] = "/tmp/kt_processes.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // SIGKILL to every recorded id, so no 30-second sleep outlives its test.
    for (os::ProcessId id : found_) kill(static_cast<pid_t>(id), SIGKILL);
    fs::remove_all(dir_);
  }

  // A copy of a system program under a name of our own.
  std::string Copy(const char* program, const std::string& name) {
    // The copy's file name is what the service must report as the image name.
    const fs::path path = dir_ / name;
    fs::copy_file(program, path);
    return path.string();
  }

  // The processes whose image name is `image`, waiting up to 2 s for one.
  std::vector<os::ProcessId> WithImage(const std::string& image) {
    std::vector<os::ProcessId> ids;
    const auto end = Clock::now() + std::chrono::seconds(2);
    // Start returns before the new process shows up under its name, so the snapshot is taken again
    // every 10 ms, for at most 2 s.
    while (ids.empty() && Clock::now() < end) {
      std::vector<os::ProcessEntry> entries;
      EXPECT_TRUE(processes_.ProcessSnapshot(entries));
      for (const os::ProcessEntry& entry : entries)
        if (entry.image == image) ids.push_back(entry.id);
      if (ids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Recorded for TearDown.
    for (os::ProcessId id : ids) found_.push_back(id);
    return ids;
  }

  std::string ModuleName(os::ProcessId id, size_t maxLength = os::kMaxImageName) {
    const os::ProcessHandle process = processes_.Open(id, os::ProcessAccess::kQuery);
    // A fixed text instead of a name, so any comparison against a real name fails where it is
    // made.
    if (process == nullptr) return "<not opened>";
    std::string name;
    EXPECT_TRUE(processes_.FirstModuleName(process, maxLength, name));
    processes_.Close(process);
    return name;
  }

  // Opens for ending and ends; how long it took.
  Clock::duration End(os::ProcessId id) {
    // Only Terminate is timed; opening the process is not counted.
    const os::ProcessHandle process = processes_.Open(id, os::ProcessAccess::kTerminate);
    EXPECT_NE(process, nullptr);
    const auto start = Clock::now();
    EXPECT_TRUE(processes_.Terminate(process));
    const auto took = Clock::now() - start;
    processes_.Close(process);
    return took;
  }

  fs::path dir_;
  os::lnx::LinuxProcesses processes_;
  std::vector<os::ProcessId> found_;
};

TEST_F(LinuxProcessesTest, StartedProgramIsListedNamedAndEnded) {
  const std::string path = Copy("/bin/sleep", "kt probe");
  // The single quotes keep the space in "kt probe" inside one argument.
  ASSERT_TRUE(processes_.Start("'" + path + "' 30"));
  const std::vector<os::ProcessId> ids = WithImage("kt probe");
  ASSERT_EQ(ids.size(), 1u);
  const os::ProcessId id = ids[0];

  std::vector<os::ProcessId> all;
  // With a cap large enough for every process, the list is sorted and contains both the child and
  // this program. A cap of 2 returns exactly 2 ids.
  ASSERT_TRUE(processes_.ProcessIds(1u << 22, all));
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_NE(std::find(all.begin(), all.end(), id), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), static_cast<os::ProcessId>(getpid())), all.end());
  ASSERT_TRUE(processes_.ProcessIds(2, all));
  EXPECT_EQ(all.size(), 2u);

  EXPECT_EQ(ModuleName(id), "kt probe");
  // maxLength cuts the name: 4 gives "kt p".
  EXPECT_EQ(ModuleName(id, 4), "kt p");
  std::vector<std::string> modules;
  EXPECT_TRUE(processes_.ModuleSnapshot(id, modules));
  EXPECT_EQ(modules, std::vector<std::string>{"kt probe"});

  // A program that ends on the polite request does not wait for the grace.
  EXPECT_LT(End(id), std::chrono::milliseconds(os::lnx::LinuxProcesses::kTerminateGraceMs));
  // Once it has ended, the id no longer opens.
  EXPECT_EQ(processes_.Open(id, os::ProcessAccess::kQuery), nullptr);
}

TEST_F(LinuxProcessesTest, ProgramThatIgnoresTheRequestIsEndedAfterTheGrace) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An ignored signal stays ignored across exec, so sleep will ignore SIGTERM.
    signal(SIGTERM, SIG_IGN);  // kept across exec
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    // Reached only if exec fails.
    _exit(127);
  }
  found_.push_back(static_cast<os::ProcessId>(child));
  // Until the exec is done the child is still this test program.
  const auto end = Clock::now() + std::chrono::seconds(2);
  // Polls every 5 ms, for up to 2 s, until the exec has replaced the image.
  while (ModuleName(static_cast<os::ProcessId>(child)) != "sleep" && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Opened only to read its name, it cannot be ended.
  const os::ProcessHandle query = processes_.Open(static_cast<os::ProcessId>(child), os::ProcessAccess::kQuery);
  ASSERT_NE(query, nullptr);
  // A handle opened only for querying must not be able to end the process.
  EXPECT_FALSE(processes_.Terminate(query));
  processes_.Close(query);

  // The request is ignored, so ending the process takes at least the grace period before the kill.
  EXPECT_GE(End(static_cast<os::ProcessId>(child)),
            std::chrono::milliseconds(os::lnx::LinuxProcesses::kTerminateGraceMs));
  int status = 0;
  // The child is this test's own, so the test collects it and checks that it died of SIGKILL.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(LinuxProcessesTest, RemovedExecutableKeepsItsName) {
  const std::string path = Copy("/bin/sleep", "kt6100-removed");
  ASSERT_TRUE(processes_.Start(path + " 30"));
  const std::vector<os::ProcessId> ids = WithImage("kt6100-removed");
  ASSERT_EQ(ids.size(), 1u);
  // The file is gone, yet the name is still reported.
  fs::remove(path);
  EXPECT_EQ(ModuleName(ids[0]), "kt6100-removed");
  End(ids[0]);
}

TEST_F(LinuxProcessesTest, StartPassesEachWordAsOneArgument) {
  const std::string touch = Copy("/bin/touch", "toucher");
  const fs::path spaced = dir_ / "a b";
  const fs::path quoted = dir_ / "c\"d$HOME";
  // A double-quoted path, a single-quoted name with a space, and a double-quoted name whose
  // escaped quote and dollar stay literal: touch must get exactly the files "a b" and c"d$HOME.
  ASSERT_TRUE(processes_.Start("\"" + touch + "\" '" + spaced.string() + "' \"" + dir_.string() + "/c\\\"d\\$HOME\""));
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!(fs::exists(spaced) && fs::exists(quoted)) && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(spaced));
  EXPECT_TRUE(fs::exists(quoted));
  // Had the space split the word, a file "a" would exist.
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(LinuxProcessesTest, StartRefusesWhatCannotRun) {
  // An empty line, an unclosed quote, a missing absolute path, a name not found on the path, and a
  // copied plain text file all give false.
  EXPECT_FALSE(processes_.Start(""));
  EXPECT_FALSE(processes_.Start("'unterminated"));
  EXPECT_FALSE(processes_.Start((dir_ / "no-such-program").string()));
  EXPECT_FALSE(processes_.Start("kt6100-no-such-program-on-the-path"));
  const std::string plain = Copy("/etc/hostname", "not-executable");
  EXPECT_FALSE(processes_.Start(plain));
}

TEST_F(LinuxProcessesTest, ProcessesThatAreNotThereDoNotOpen) {
  // Ids with no process behind them: neither access opens them, and no module list is given.
  for (const os::ProcessId id : {0u, 0x7FFFFFF0u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(processes_.Open(id, os::ProcessAccess::kQuery), nullptr) << id;
    EXPECT_EQ(processes_.Open(id, os::ProcessAccess::kTerminate), nullptr) << id;
    std::vector<std::string> modules;
    EXPECT_FALSE(processes_.ModuleSnapshot(id, modules)) << id;
  }
  // This program is there.
  EXPECT_EQ(ModuleName(static_cast<os::ProcessId>(getpid())), "test_os_processes");
}

TEST_F(LinuxProcessesTest, StartedProgramDoesNotKeepTheInstanceLock) {
  // The process id in the name keeps the lock apart from that of any other run.
  const std::string name = "Global\\kt6100-test-inherit-" + std::to_string(getpid());
  os::lnx::LinuxSystem system;
  ASSERT_TRUE(system.AcquireInstanceLock(name));
  const std::string path = Copy("/bin/sleep", "kt-lock-probe");
  // The child is started while this process holds the lock.
  ASSERT_TRUE(processes_.Start(path + " 30"));
  const std::vector<os::ProcessId> ids = WithImage("kt-lock-probe");
  ASSERT_EQ(ids.size(), 1u);
  system.ReleaseInstanceLock();
  os::lnx::LinuxSystem next;
  // Acquiring the lock again succeeds while the child still runs, so the child does not hold the
  // lock.
  EXPECT_TRUE(next.AcquireInstanceLock(name));
  End(ids[0]);
}

}  // namespace
