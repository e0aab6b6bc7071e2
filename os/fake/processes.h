// A process table for tests. It plays any family of system: the listings a
// machine offers (or lacks), lists that cannot be read, snapshots that
// fail, processes that cannot be opened or ended, 16-bit tasks. It records
// what was ended and started, and which handles are still open.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os/processes.h"

namespace os::fake {

class FakeProcesses : public Processes {
 public:
  struct Process {
    ProcessId id = 0;
    std::string image;                 // its name in process snapshots
    std::vector<std::string> modules;  // executable first; none: they cannot be listed
    bool opensForQuery = true;
    bool opensForTerminate = true;
    bool terminates = true;            // false: the end is refused
    bool moduleSnapshot = true;        // false: no snapshot of its modules
    std::vector<Task16> tasks;         // 16-bit tasks of a DOS machine process
  };

  // Appends a process named `image`, whose only module has the same name.
  Process& Add(ProcessId id, std::string image);
  Process* Find(ProcessId id);

  // In the system's order. An ended process leaves the table.
  std::vector<Process> table;
  // Listings not named here are ready.
  std::map<ProcessListing, ListingState> listings;
  bool idsFail = false;
  bool snapshotFails = false;
  bool startFails = false;

  // What happened.
  std::vector<ProcessId> ended;
  std::vector<std::string> started;     // command lines, as given
  // Started children get ids from here on, one each; they are not in the
  // table (image names come from the table alone).
  ProcessId nextChildId = 50000;

  // Ends a child this service started: its `ended` is told, once. False
  // for an id that is not a running child.
  bool EndChild(ProcessId id, int status);
  size_t runningChildren() const { return children_.size(); }
  std::vector<size_t> idCapacities;     // the capacity of each ProcessIds call
  size_t openHandles() const { return handles_.size(); }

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

 private:
  struct Handle {
    ProcessId id;
    ProcessAccess access;
  };
  const Handle* Held(ProcessHandle process, ProcessAccess access) const;

  std::map<ProcessHandle, std::unique_ptr<Handle>> handles_;
  std::map<ProcessId, std::function<void(ProcessId, int)>> children_;
};

}  // namespace os::fake
