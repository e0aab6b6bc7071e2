#include "proc_stop/stop.h"

#include <cstdio>
#include <vector>

#include "os/platform.h"
#include "os/system.h"

namespace {

constexpr std::string_view kDosMachine = "NTVDM.EXE";
// Capacities of the process-id lists: the walk starts with 1024 bytes of
// ids and doubles while the list comes back full; the termination takes
// one list of 1000.
constexpr size_t kFirstIdCapacity = 1024 / sizeof(os::ProcessId);
constexpr size_t kMaxIdCapacity = size_t{1} << 22;  // the kernel's own limit of process ids
constexpr size_t kTerminateIdCapacity = 1000;
// Each inventory line is formatted in a buffer of this size.
constexpr size_t kLineBuffer = 200;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return UpperCase(a) == UpperCase(b); }

bool ReadVersion(os::SystemVersion& version) { return os::system().Version(version); }

// Visits the 16-bit tasks of a DOS machine process; false when the visitor
// stopped.
bool VisitTasks(const ProcessVisitor& visit, os::ProcessId id) {
  for (const os::Task16& task : os::processes().Tasks16(id))
    if (!visit(id, task.handle, task.fileName)) return false;
  return true;
}

// NT 4: the process-id listing, each process's first module for its name.
void WalkByIds(const ProcessVisitor& visit) {
  os::Processes& processes = os::processes();
  if (processes.Probe(os::ProcessListing::kStatus) != os::ListingState::kReady ||
      processes.Probe(os::ProcessListing::kTasks16) != os::ListingState::kReady)
    return;
  std::vector<os::ProcessId> ids;
  size_t capacity = kFirstIdCapacity;
  for (;;) {
    if (!processes.ProcessIds(capacity, ids)) return;
    if (ids.size() < capacity) break;
    // A full list may have been cut: read again with room for more.
    capacity *= 2;
    if (capacity > kMaxIdCapacity) return;
  }
  for (const os::ProcessId id : ids) {
    std::string name;
    if (const os::ProcessHandle process = processes.Open(id, os::ProcessAccess::kQuery)) {
      if (!processes.FirstModuleName(process, os::kMaxImageName, name)) name.clear();
      processes.Close(process);
    }
    if (!visit(id, 0, name)) return;
    if (EqualsIgnoringCase(name, kDosMachine) && !VisitTasks(visit, id)) return;
  }
}

// 9x, and NT from 5 on: a process snapshot; 16-bit tasks where NT offers them.
void WalkBySnapshot(const ProcessVisitor& visit, bool nt) {
  os::Processes& processes = os::processes();
  if (processes.Probe(os::ProcessListing::kProcessSnapshot) != os::ListingState::kReady) return;
  const bool tasks = nt && processes.Probe(os::ProcessListing::kTasks16) == os::ListingState::kReady;
  std::vector<os::ProcessEntry> entries;
  if (!processes.ProcessSnapshot(entries)) return;
  for (const os::ProcessEntry& entry : entries) {
    if (!visit(entry.id, 0, entry.image)) return;
    if (tasks && EqualsIgnoringCase(entry.image, kDosMachine) && !VisitTasks(visit, entry.id)) return;
  }
}

// Opens the process for ending and ends it.
int End(os::ProcessId id) {
  os::Processes& processes = os::processes();
  const os::ProcessHandle process = processes.Open(id, os::ProcessAccess::kTerminate);
  if (process == nullptr) return tpNotOpened;
  const bool ended = processes.Terminate(process);
  processes.Close(process);
  return ended ? tpTerminated : tpNotTerminated;
}

// NT: names from each process's first module, compared ignoring case.
int TerminateByIds(const std::string& target) {
  os::Processes& processes = os::processes();
  switch (processes.Probe(os::ProcessListing::kStatus)) {
    case os::ListingState::kReady: break;
    case os::ListingState::kNotLoaded: return tpNoStatusLibrary;
    case os::ListingState::kIncomplete: return tpStatusIncomplete;
  }
  std::vector<os::ProcessId> ids;
  if (!processes.ProcessIds(kTerminateIdCapacity, ids)) return tpNoProcessIds;
  for (const os::ProcessId id : ids) {
    std::string name = "Unknown";
    if (const os::ProcessHandle process = processes.Open(id, os::ProcessAccess::kQuery)) {
      std::string module;
      if (processes.FirstModuleName(process, os::kMaxImageName, module)) name = module;
      processes.Close(process);
    }
    if (UpperCase(name) == target) return End(id);
  }
  return tpNotFound;
}

// 9x: every module of every process, compared exactly with the upper-case
// name (the family keeps module names in capitals).
int TerminateBySnapshot(const std::string& target) {
  os::Processes& processes = os::processes();
  switch (processes.Probe(os::ProcessListing::kModuleSnapshot)) {
    case os::ListingState::kReady: break;
    case os::ListingState::kNotLoaded: return tpNoKernelLibrary;
    case os::ListingState::kIncomplete: return tpSnapshotIncomplete;
  }
  std::vector<os::ProcessEntry> entries;
  if (!processes.ProcessSnapshot(entries)) return tpNoSnapshot;
  std::vector<std::string> modules;
  for (const os::ProcessEntry& entry : entries) {
    if (!processes.ModuleSnapshot(entry.id, modules)) return tpNoSnapshot;
    for (const std::string& module : modules)
      if (module == target) return End(entry.id);
  }
  return tpNotFound;
}

// Appends one line formatted in the line buffer. A line that does not fit
// is cut but keeps its newline, so that lines never run together.
template <typename... Args>
void AppendLine(std::string& inventory, const char* format, Args... args) {
  char line[kLineBuffer];
  const int length = std::snprintf(line, sizeof line, format, args...);
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof line) line[sizeof line - 2] = '\n';
  inventory += line;
}

}  // namespace

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

void WalkProcesses(const ProcessVisitor& visit) {
  os::SystemVersion version;
  if (!ReadVersion(version)) return;
  if (version.platformId == os::kPlatformNt && version.major == 4) {
    WalkByIds(visit);
  } else if (version.platformId == os::kPlatform9x ||
             (version.platformId == os::kPlatformNt && version.major >= 5)) {
    WalkBySnapshot(visit, version.platformId == os::kPlatformNt);
  }
}

std::string ProcessInventory() {
  std::string inventory;
  WalkProcesses([&inventory](os::ProcessId id, uint16_t task, std::string_view name) {
    const std::string text(name);
    if (task == 0)
      AppendLine(inventory, "%-5u   \t%s\n", static_cast<unsigned>(id), text.c_str());
    else
      AppendLine(inventory, "  %5u %s\n", static_cast<unsigned>(task), text.c_str());
    return true;
  });
  return inventory;
}

int TerminateProcessByName(std::string_view name) {
  if (name.empty() || name.size() > os::kMaxImageName) return tpBadName;
  const std::string target = UpperCase(name);
  os::SystemVersion version;
  if (!ReadVersion(version)) return tpNoVersion;
  if (version.platformId == os::kPlatformNt) return TerminateByIds(target);
  if (version.platformId == os::kPlatform9x) return TerminateBySnapshot(target);
  return tpUnknownPlatform;
}

std::optional<int> StopPhoneProgram() {
  if (UpperCase(ProcessInventory()).find(UpperCase(kPhoneImage)) == std::string::npos) return std::nullopt;
  return TerminateProcessByName(kPhoneImage);
}
