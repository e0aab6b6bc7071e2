// The process service on Linux: /proc for the lists, signals to end a
// process, posix_spawnp to start one.
//
// The image name of a process is the base name of its executable
// (/proc/<pid>/exe); a process whose executable cannot be read counts as
// not opened and has no name in snapshots. There are no 16-bit tasks.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "os/processes.h"

namespace os::lnx {

class FdWatcher;

// Splits a command line into words as a POSIX shell does, without running
// a shell and without expanding anything: blanks separate words; '...'
// keeps everything literally; "..." keeps everything except that a
// backslash escapes $ ` " \ and a backslash-newline vanishes; outside
// quotes a backslash keeps the next character (a backslash-newline
// vanishes). Every other character, | ; & < > * $ included, is literal.
// False for a malformed line (an open quote, a final backslash, a zero
// byte) and for a line without words.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words);

class LinuxProcesses : public Processes {
 public:
  // How long a process may take to end on SIGTERM before it gets SIGKILL.
  static constexpr int kTerminateGraceMs = 500;

  LinuxProcesses() = default;
  ~LinuxProcesses() override;
  LinuxProcesses(const LinuxProcesses&) = delete;
  LinuxProcesses& operator=(const LinuxProcesses&) = delete;

  ListingState Probe(ProcessListing listing) override;
  bool ProcessIds(size_t capacity, std::vector<ProcessId>& ids) override;
  ProcessHandle Open(ProcessId id, ProcessAccess access) override;
  void Close(ProcessHandle process) override;
  bool FirstModuleName(ProcessHandle process, size_t maxLength, std::string& name) override;
  bool Terminate(ProcessHandle process) override;
  bool ProcessSnapshot(std::vector<ProcessEntry>& entries) override;
  bool ModuleSnapshot(ProcessId id, std::vector<std::string>& modules) override;
  std::vector<Task16> Tasks16(ProcessId id) override;
  ProcessId Spawn(std::string_view commandLine, std::function<void(ProcessId, int)> ended = {}) override;

  // With a watcher, each child is collected as soon as it ends: its process
  // descriptor turns readable and the loop says so. Without one (a program
  // with no loop), or where the kernel offers no process descriptors,
  // children that have ended are collected at the next call of this service.
  // `defer`, when set, tells the child's end as the loop tells any other
  // event: now, or while a window-message send waits, after it. Null stops
  // watching; the watcher must outlive its use here.
  void SetWatcher(FdWatcher* watcher, std::function<void(std::function<void()>)> defer = {});

 private:
  struct Child {
    int pidfd = -1;  // -1 where the kernel offers no process descriptors
    std::function<void(ProcessId, int)> ended;
  };

  // Collects the children that have ended and that no watcher looks after.
  void ReapStarted();
  // Collects one child if it has ended, and tells its `ended`.
  void Reap(int pid);
  void Watch(int pid, const Child& child);

  std::map<int, Child> children_;
  FdWatcher* watcher_ = nullptr;
  std::function<void(std::function<void()>)> defer_;
};

}  // namespace os::lnx
