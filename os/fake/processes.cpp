/*
 * Plays the process services from a table that a test edits directly. Open allocates a Handle on
 * the heap and uses its address as the handle. handles_ owns that Handle until Close, and
 * FirstModuleName and Terminate accept only a handle opened with the matching access. Spawned
 * children are kept in children_, apart from the table, until EndChild runs their callback.
 */
#include "os/fake/processes.h"

#include <algorithm>
#include <utility>

namespace os::fake {

FakeProcesses::Process& FakeProcesses::Add(ProcessId id, std::string image) {
  Process process;
  process.id = id;
  // The module list is copied from image before image is moved from. In the other order it would
  // copy a moved-from string.
  process.modules = {image};
  process.image = std::move(image);
  table.push_back(std::move(process));
  return table.back();
}

FakeProcesses::Process* FakeProcesses::Find(ProcessId id) {
  for (Process& process : table)
    if (process.id == id) return &process;
  return nullptr;
}

ListingState FakeProcesses::Probe(ProcessListing listing) {
  const auto it = listings.find(listing);
  return it == listings.end() ? ListingState::kReady : it->second;
}

bool FakeProcesses::ProcessIds(size_t capacity, std::vector<ProcessId>& ids) {
  // The capacity is recorded before the failure check, so a failing call is still counted.
  idCapacities.push_back(capacity);
  ids.clear();
  if (idsFail) return false;
  for (const Process& process : table) {
    // Stops at capacity, in table order: capacity 2 with ids 4, 8 and 9 gives 4 and 8.
    if (ids.size() == capacity) break;
    ids.push_back(process.id);
  }
  return true;
}

ProcessHandle FakeProcesses::Open(ProcessId id, ProcessAccess access) {
  const Process* process = Find(id);
  if (process == nullptr) return nullptr;
  // A process flagged not to open for this access yields a null handle, just as an unknown id
  // does.
  if (!(access == ProcessAccess::kQuery ? process->opensForQuery : process->opensForTerminate)) return nullptr;
  auto handle = std::make_unique<Handle>(Handle{id, access});
  ProcessHandle key = handle.get();
  handles_.emplace(key, std::move(handle));
  return key;
}

void FakeProcesses::Close(ProcessHandle process) { handles_.erase(process); }

const FakeProcesses::Handle* FakeProcesses::Held(ProcessHandle process, ProcessAccess access) const {
  const auto it = handles_.find(process);
  // Access must match exactly: Terminate refuses a handle opened for query, and FirstModuleName
  // refuses one opened for terminate.
  if (it == handles_.end() || it->second->access != access) return nullptr;
  return it->second.get();
}

bool FakeProcesses::FirstModuleName(ProcessHandle handle, size_t maxLength, std::string& name) {
  const Handle* held = Held(handle, ProcessAccess::kQuery);
  const Process* process = held ? Find(held->id) : nullptr;
  if (process == nullptr || process->modules.empty()) return false;
  name = process->modules.front().substr(0, maxLength);
  return true;
}

bool FakeProcesses::Terminate(ProcessHandle handle) {
  const Handle* held = Held(handle, ProcessAccess::kTerminate);
  const Process* process = held ? Find(held->id) : nullptr;
  if (process == nullptr || !process->terminates) return false;
  // The id is copied because erase_if destroys the Process that `process` points at.
  const ProcessId id = process->id;
  ended.push_back(id);
  // The handle stays in handles_ until Close, so openHandles still counts it after the process is
  // gone.
  std::erase_if(table, [id](const Process& p) { return p.id == id; });
  return true;
}

bool FakeProcesses::ProcessSnapshot(std::vector<ProcessEntry>& entries) {
  entries.clear();
  if (snapshotFails) return false;
  for (const Process& process : table) entries.push_back({process.id, process.image.substr(0, kMaxImageName)});
  return true;
}

bool FakeProcesses::ModuleSnapshot(ProcessId id, std::vector<std::string>& modules) {
  modules.clear();
  const Process* process = Find(id);
  if (process == nullptr || !process->moduleSnapshot) return false;
  modules = process->modules;
  return true;
}

std::vector<Task16> FakeProcesses::Tasks16(ProcessId id) {
  const Process* process = Find(id);
  return process ? process->tasks : std::vector<Task16>{};
}

ProcessId FakeProcesses::Spawn(std::string_view commandLine, std::function<void(ProcessId, int)> onEnd) {
  // A failed start returns 0 and records no command line.
  if (startFails) return 0;
  started.emplace_back(commandLine);
  const ProcessId id = nextChildId++;
  children_.emplace(id, std::move(onEnd));
  return id;
}

bool FakeProcesses::EndChild(ProcessId id, int status) {
  const auto it = children_.find(id);
  if (it == children_.end()) return false;
  // The callback is moved out and its entry erased before the call. So it runs at most once, and
  // EndChild on the same id from inside it returns false.
  auto onEnd = std::move(it->second);
  children_.erase(it);
  if (onEnd) onEnd(id, status);
  return true;
}

}  // namespace os::fake
