#include "os/linux/processes.h"

#include <fcntl.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "os/linux/fd_watcher.h"

extern char** environ;

namespace os::lnx {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A /proc entry name that is a process id: digits only, no leading zero.
bool ParsePid(std::string_view name, ProcessId& id) {
  if (name.empty() || name.size() > 10 || name[0] == '0') return false;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  return ec == std::errc() && end == name.data() + name.size() && id > 0 && id <= INT_MAX;
}

// Every process id in /proc, ascending.
bool ListPids(std::vector<ProcessId>& ids) {
  ids.clear();
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) {
    ProcessId id;
    if (ParsePid(entry->d_name, id)) ids.push_back(id);
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return true;
}

// The base name of a process's executable. False when it cannot be read:
// another user's process, a kernel thread, a zombie, a process that is gone.
bool ExecutableName(ProcessId id, std::string& name) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%u/exe", static_cast<unsigned>(id));
  char target[PATH_MAX + 1];
  const ssize_t length = readlink(path, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return false;
  std::string_view link(target, static_cast<size_t>(length));
  // An executable replaced or removed while it runs (an upgrade, an
  // uninstall) is still the same program.
  constexpr std::string_view kDeleted = " (deleted)";
  if (link.size() > kDeleted.size() && link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
  const size_t slash = link.rfind('/');
  if (slash != std::string_view::npos) link.remove_prefix(slash + 1);
  if (link.empty()) return false;
  name.assign(link.substr(0, kMaxImageName));
  return true;
}

// Process descriptors through the system calls themselves: not every C
// library declares them (and Debian 12's header lacks C linkage).
int PidfdOpen(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0u));
  // Process descriptors come close-on-exec already; say so for older kernels.
  if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}
int PidfdSignal(int pidfd, int signal) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u)); }

struct OpenProcess {
  pid_t pid = 0;
  ProcessAccess access = ProcessAccess::kQuery;
  int pidfd = -1;     // -1 where the kernel offers no process descriptors
  std::string image;  // kQuery only
};

int Signal(const OpenProcess& process, int signal) {
  if (process.pidfd >= 0) return PidfdSignal(process.pidfd, signal);
  return kill(process.pid, signal);
}

// Without a process descriptor: gone, or ended and waiting for its parent.
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return true;
  char line[512];
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return true;
  // "pid (comm) S ...": the state follows the last ')'.
  const char* close = std::strrchr(line, ')');
  return close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X');
}

// Waits until the process has ended, at most `ms`. True when it has.
bool WaitEnded(const OpenProcess& process, int ms) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (process.pidfd >= 0) {
      // A process descriptor becomes readable when its process ends.
      pollfd poller{process.pidfd, POLLIN, 0};
      const int ready = poll(&poller, 1, static_cast<int>(std::max<long long>(left, 0)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    } else {
      if (Ended(process.pid)) return true;
      const timespec step{0, 10 * 1000 * 1000};
      if (left > 0) nanosleep(&step, nullptr);
    }
    if (Clock::now() >= end) return false;
  }
}

}  // namespace

bool SplitCommandLine(std::string_view line, std::vector<std::string>& words) {
  words.clear();
  if (line.find('\0') != std::string_view::npos) return false;
  std::string word;
  bool inWord = false;  // a word has begun (it may still be empty: '')
  size_t i = 0;
  const size_t n = line.size();
  const auto fail = [&words] {
    words.clear();
    return false;
  };
  while (i < n) {
    const char c = line[i];
    if (IsBlank(c)) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
      ++i;
    } else if (c == '\'') {
      const size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return fail();
      word.append(line.substr(i + 1, close - i - 1));
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      ++i;
      for (;;) {
        if (i >= n) return fail();
        const char d = line[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n) {
          const char e = line[i + 1];
          if (e == '\n') {
            i += 2;
            continue;
          }
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word += e;
            i += 2;
            continue;
          }
        }
        word += d;
        ++i;
      }
    } else if (c == '\\') {
      if (i + 1 >= n) return fail();
      if (line[i + 1] != '\n') {
        word += line[i + 1];
        inWord = true;
      }
      i += 2;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return fail();
  return true;
}

ListingState LinuxProcesses::Probe(ProcessListing) { return ListingState::kReady; }

bool LinuxProcesses::ProcessIds(size_t capacity, std::vector<ProcessId>& ids) {
  ReapStarted();
  if (!ListPids(ids)) return false;
  if (ids.size() > capacity) ids.resize(capacity);
  return true;
}

ProcessHandle LinuxProcesses::Open(ProcessId id, ProcessAccess access) {
  if (id == 0 || id > INT_MAX) return nullptr;
  auto process = std::make_unique<OpenProcess>();
  process->pid = static_cast<pid_t>(id);
  process->access = access;
  if (access == ProcessAccess::kQuery) {
    if (!ExecutableName(id, process->image)) return nullptr;
    return process.release();
  }
  // A process descriptor keeps naming this process even if its id is
  // reused while it is held; signal 0 checks that we may signal it.
  process->pidfd = PidfdOpen(process->pid);
  if (process->pidfd >= 0) {
    if (Signal(*process, 0) != 0) {
      close(process->pidfd);
      return nullptr;
    }
    return process.release();
  }
  if (errno != ENOSYS && errno != EPERM) return nullptr;  // gone, or no such id
  if (kill(process->pid, 0) != 0) return nullptr;
  return process.release();
}

void LinuxProcesses::Close(ProcessHandle handle) {
  std::unique_ptr<OpenProcess> process(static_cast<OpenProcess*>(handle));
  if (process && process->pidfd >= 0) close(process->pidfd);
}

bool LinuxProcesses::FirstModuleName(ProcessHandle handle, size_t maxLength, std::string& name) {
  const auto* process = static_cast<const OpenProcess*>(handle);
  if (process == nullptr || process->access != ProcessAccess::kQuery) return false;
  name = process->image.substr(0, maxLength);
  return true;
}

bool LinuxProcesses::Terminate(ProcessHandle handle) {
  const auto* process = static_cast<const OpenProcess*>(handle);
  if (process == nullptr || process->access != ProcessAccess::kTerminate) return false;
  if (Signal(*process, SIGTERM) != 0) return false;
  // A program that does not end on the polite request is ended anyway, as
  // the caller asked for an end and not for a request.
  if (!WaitEnded(*process, kTerminateGraceMs)) Signal(*process, SIGKILL);
  return true;
}

bool LinuxProcesses::ProcessSnapshot(std::vector<ProcessEntry>& entries) {
  ReapStarted();
  entries.clear();
  std::vector<ProcessId> ids;
  if (!ListPids(ids)) return false;
  entries.reserve(ids.size());
  for (ProcessId id : ids) {
    ProcessEntry entry{id, {}};
    if (!ExecutableName(id, entry.image)) entry.image.clear();
    entries.push_back(std::move(entry));
  }
  return true;
}

bool LinuxProcesses::ModuleSnapshot(ProcessId id, std::vector<std::string>& modules) {
  modules.clear();
  std::string name;
  if (id == 0 || id > INT_MAX || !ExecutableName(id, name)) return false;
  modules.push_back(std::move(name));
  return true;
}

std::vector<Task16> LinuxProcesses::Tasks16(ProcessId) { return {}; }

ProcessId LinuxProcesses::Spawn(std::string_view commandLine, std::function<void(ProcessId, int)> ended) {
  ReapStarted();
  std::vector<std::string> words;
  if (!SplitCommandLine(commandLine, words)) return 0;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The program starts clean of what this process changed for itself
  // (blocked and ignored signals) and in a session of its own, so that it
  // outlives this process and its terminal.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return 0;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int result = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return 0;
  // The id stays this child's until it is collected, so the descriptor
  // names it even if it has ended already (it then reads at once).
  Child& child = children_[pid];
  child.pidfd = PidfdOpen(pid);
  child.ended = std::move(ended);
  Watch(pid, child);
  return static_cast<ProcessId>(pid);
}

LinuxProcesses::~LinuxProcesses() {
  SetWatcher(nullptr, {});
  for (auto& [pid, child] : children_)
    if (child.pidfd >= 0) close(child.pidfd);
}

void LinuxProcesses::SetWatcher(FdWatcher* watcher, std::function<void(std::function<void()>)> defer) {
  if (watcher_ != nullptr)
    for (const auto& [pid, child] : children_)
      if (child.pidfd >= 0) watcher_->Unwatch(child.pidfd);
  watcher_ = watcher;
  defer_ = std::move(defer);
  for (const auto& [pid, child] : children_) Watch(pid, child);
}

void LinuxProcesses::Watch(int pid, const Child& child) {
  if (watcher_ != nullptr && child.pidfd >= 0) watcher_->Watch(child.pidfd, [this, pid] { Reap(pid); });
}

void LinuxProcesses::Reap(int pid) {
  const auto it = children_.find(pid);
  if (it == children_.end()) return;
  int status = 0;
  const pid_t reaped = waitpid(pid, &status, WNOHANG);
  if (reaped == 0) return;  // still running
  if (reaped < 0 && errno == EINTR) return;
  // Ended now, or no longer ours to collect (someone else waited for it):
  // either way it is done with.
  Child child = std::move(it->second);
  children_.erase(it);
  if (child.pidfd >= 0) {
    if (watcher_ != nullptr) watcher_->Unwatch(child.pidfd);
    close(child.pidfd);
  }
  // Told last: the callback may well start the program again. The child is
  // collected now, but its end waits for its turn like any event: a send's
  // wait tells its caller's window messages and nothing else.
  if (!child.ended || reaped != pid) return;
  if (!defer_) return child.ended(static_cast<ProcessId>(pid), status);
  defer_([ended = std::move(child.ended), pid, status] { ended(static_cast<ProcessId>(pid), status); });
}

void LinuxProcesses::ReapStarted() {
  // Watched children are the loop's to collect, so that their callbacks
  // come from the loop and never from inside an unrelated call.
  std::vector<int> pids;
  for (const auto& [pid, child] : children_)
    if (watcher_ == nullptr || child.pidfd < 0) pids.push_back(pid);
  for (int pid : pids) Reap(pid);
}

}  // namespace os::lnx
