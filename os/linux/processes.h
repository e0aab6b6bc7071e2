// The process service on Linux: /proc for the lists, signals to end a
// process, posix_spawnp to start one.
//
// The image name of a process is the base name of its executable
// (/proc/<pid>/exe); a process whose executable cannot be read counts as
// not opened and has no name in snapshots. There are no 16-bit tasks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/processes.h"

namespace os::lnx {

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
  bool Start(std::string_view commandLine) override;

 private:
  // Collects the programs this process started once they have ended, so
  // that they do not stay behind as zombies.
  void ReapStarted();

  std::vector<int> started_;
};

}  // namespace os::lnx
