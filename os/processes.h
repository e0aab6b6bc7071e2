// The machine's processes: listing them with their image names, opening
// one to learn its executable or to end it, and starting a command line.
//
// A machine lists its processes in one of several ways, and which one
// serves depends on the system family and version (os/system.h). On a given
// machine each way can be missing (its library does not load) or incomplete
// (one of its entry points is missing); callers ask with Probe before they
// use one and report the two cases apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

using ProcessId = uint32_t;
using ProcessHandle = void*;  // null = not opened

enum class ProcessListing : uint8_t {
  kStatus,           // ProcessIds, then Open and FirstModuleName per process
  kProcessSnapshot,  // ProcessSnapshot
  kModuleSnapshot,   // ProcessSnapshot and ModuleSnapshot
  kTasks16,          // Tasks16
};

enum class ListingState : uint8_t {
  kReady,
  kNotLoaded,   // its library cannot be loaded
  kIncomplete,  // its library lacks an entry point
};

enum class ProcessAccess : uint8_t {
  kQuery,      // enough to read the process's modules
  kTerminate,  // enough to end it
};

// One process of a process snapshot: its id and its executable's name
// (empty where the system does not tell).
struct ProcessEntry {
  ProcessId id = 0;
  std::string image;
};

// A 16-bit task running inside a DOS machine process.
struct Task16 {
  uint16_t handle = 0;
  std::string fileName;
};

// Image names are at most this long; longer ones are cut.
inline constexpr size_t kMaxImageName = 260;

class Processes {
 public:
  virtual ~Processes() = default;

  virtual ListingState Probe(ProcessListing listing) = 0;

  // The ids of the running processes in the system's order, at most
  // `capacity` of them: a list that comes back full may have been cut.
  // False when the list cannot be read.
  virtual bool ProcessIds(size_t capacity, std::vector<ProcessId>& ids) = 0;

  // Opens a process for `access`. Null when it cannot be opened (it is
  // gone, or belongs to someone this process may not touch). Every handle
  // is given back with Close.
  virtual ProcessHandle Open(ProcessId id, ProcessAccess access) = 0;
  virtual void Close(ProcessHandle process) = 0;

  // The base name of the first module (the executable) of a process opened
  // for kQuery, cut to `maxLength` characters. False when its modules
  // cannot be listed or read.
  virtual bool FirstModuleName(ProcessHandle process, size_t maxLength, std::string& name) = 0;

  // Ends a process opened for kTerminate. False when it could not be ended.
  virtual bool Terminate(ProcessHandle process) = 0;

  // Every running process with its image name, in the system's order.
  // False when no snapshot can be taken.
  virtual bool ProcessSnapshot(std::vector<ProcessEntry>& entries) = 0;

  // The names of the modules of one process, its executable first. False
  // when no snapshot of them can be taken.
  virtual bool ModuleSnapshot(ProcessId id, std::vector<std::string>& modules) = 0;

  // The 16-bit tasks inside the DOS machine process `id`; none elsewhere.
  virtual std::vector<Task16> Tasks16(ProcessId id) = 0;

  // Starts a command line without a shell and without waiting for it: its
  // first word names the program, the others are its arguments. Blanks
  // separate words; quotes and backslashes keep them together. Runs with
  // this process's environment and working directory. Returns the child's
  // id, 0 when the line is malformed or the program cannot be started.
  // Every child is collected when it ends, so none stays behind as a
  // zombie; `ended`, when set, is then told on the loop's thread, once,
  // the child's id and its wait status (as waitpid gives it).
  virtual ProcessId Spawn(std::string_view commandLine, std::function<void(ProcessId, int status)> ended = {}) = 0;

  // Spawn without caring how the child ends. False when it did not start.
  bool Start(std::string_view commandLine) { return Spawn(commandLine) != 0; }
};

}  // namespace os
