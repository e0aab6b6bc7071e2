// Stopping a running phone program: an inventory of the running processes
// is searched for the program's image name, and only when the name occurs
// is the first process of exactly that name ended. The ways of listing
// processes follow the system family and version.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "os/processes.h"

// The phone program's image name.
inline constexpr std::string_view kPhoneImage = "kt6100";

// Results of TerminateProcessByName.
enum TerminateResult : int {
  tpTerminated = 0,
  tpNotTerminated = 602,      // found, but it would not end
  tpNotFound = 603,
  tpNotOpened = 604,          // found, but it cannot be opened to end it
  tpNoStatusLibrary = 605,    // the process-id listing does not load
  tpNoVersion = 606,
  tpUnknownPlatform = 607,
  tpBadName = 632,            // empty, or longer than os::kMaxImageName
  tpStatusIncomplete = 700,   // the process-id listing lacks an entry point
  tpNoProcessIds = 701,
  tpNoKernelLibrary = 702,    // the snapshot listing does not load
  tpSnapshotIncomplete = 703, // the snapshot listing lacks an entry point
  tpNoSnapshot = 704,
};

// Called with (process id, 16-bit task handle or 0, name) for each process
// and each 16-bit task; false stops the walk.
using ProcessVisitor = std::function<bool(os::ProcessId id, uint16_t task, std::string_view name)>;

// Visits every process (and 16-bit task) the system lists. A system whose
// version or listing cannot be had is visited as empty.
void WalkProcesses(const ProcessVisitor& visit);

// One line per visited process: "%-5u   \t%s\n" (id, image name), and per
// 16-bit task "  %5u %s\n" (task handle, file name).
std::string ProcessInventory();

// Letters a to z become A to Z; other bytes stay.
std::string UpperCase(std::string_view text);

// Ends the first process whose image name is `name`, compared as each
// family's listing allows. One of TerminateResult.
int TerminateProcessByName(std::string_view name);

// The whole program: nullopt when the inventory does not mention the phone
// program, otherwise what TerminateProcessByName gave.
std::optional<int> StopPhoneProgram();
