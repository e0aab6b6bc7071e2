// The process stopper on the fake platform, for each family of system.
#include "proc_stop/stop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "os/fake/fake.h"
#include "os/fake/processes.h"
#include "os/fake/system.h"

namespace {

using os::ListingState;
using os::ProcessListing;
using os::fake::FakeProcesses;

// System versions as major, minor and platform family. The 9x one has major 4, like NT 4, so the
// family field alone decides which path is taken.
constexpr os::SystemVersion kNt4{4, 0, os::kPlatformNt};
constexpr os::SystemVersion kNt5{5, 0, os::kPlatformNt};
constexpr os::SystemVersion kNt51{5, 1, os::kPlatformNt};
constexpr os::SystemVersion k9x{4, 10, os::kPlatform9x};

// A fake platform whose process and system services point at this object's own members. The
// constructor sets those pointers, so a Machine is used where it was built rather than copied.
struct Machine {
  os::fake::FakePlatform platform;
  FakeProcesses processes;
  os::fake::FakeSystem system;

  explicit Machine(os::SystemVersion version) {
    system.version = version;
    platform.services.processes = &processes;
    platform.services.system = &system;
  }
};

// A machine with a DOS machine process running two 16-bit tasks, a
// process whose modules cannot be listed and one that cannot be opened.
void Busy(FakeProcesses& p) {
  // Each line builds a case the walkers must survive. System has no modules, ntvdm.exe holds
  // 16-bit tasks 0x2A and 7, and sshd cannot be opened for query, so lookups that need the process
  // or its modules get nothing for 8 and 31000.
  p.Add(8, "System").modules.clear();
  p.Add(212, "ntvdm.exe").tasks = {{0x2A, "C:\\APPS\\WORD.EXE"}, {7, "kt6100.exe"}};
  p.Add(1500, "bash").modules = {"bash", "libc.so.6"};
  p.Add(31000, "sshd").opensForQuery = false;
}

// An inventory case: the system version, changes made to the Busy machine, and the exact text
// ProcessInventory should return.
struct WalkCase {
  const char* name;
  os::SystemVersion version;
  std::function<void(Machine&)> setup;
  const char* inventory;
};

class Inventory : public testing::TestWithParam<WalkCase> {};

// Besides the text, every handle opened while listing must be closed again, whatever path the
// listing took.
TEST_P(Inventory, ListsWhatTheFamilyOffers) {
  const WalkCase& c = GetParam();
  Machine m(c.version);
  Busy(m.processes);
  if (c.setup) c.setup(m);
  EXPECT_EQ(ProcessInventory(), c.inventory);
  EXPECT_EQ(m.processes.openHandles(), 0u);
}

// NT 4 names each process by its first module (empty where it cannot be
// read); the snapshots use their own names.
constexpr const char* kByIds =
    "8       \t\n"
    "212     \tntvdm.exe\n"
    "     42 C:\\APPS\\WORD.EXE\n"
    "      7 kt6100.exe\n"
    "1500    \tbash\n"
    "31000   \t\n";
// The snapshot families name processes by the snapshot's own names, so System and sshd are named
// here though NT 4 leaves them empty. Task 0x2A prints in decimal as 42, right-aligned in seven
// columns, while process ids are padded to eight and followed by a tab.
constexpr const char* kBySnapshotWithTasks =
    "8       \tSystem\n"
    "212     \tntvdm.exe\n"
    "     42 C:\\APPS\\WORD.EXE\n"
    "      7 kt6100.exe\n"
    "1500    \tbash\n"
    "31000   \tsshd\n";
// Without tasks the same four process lines remain and the two task lines drop out.
constexpr const char* kBySnapshot =
    "8       \tSystem\n"
    "212     \tntvdm.exe\n"
    "1500    \tbash\n"
    "31000   \tsshd\n";

// Marks how far one of the process listings is available on the fake machine, either not loaded or
// incomplete.
void Set(Machine& m, ProcessListing listing, ListingState state) { m.processes.listings[listing] = state; }

// NT 4 lists by ids, NT 5 and later (including 6.0) by snapshot with tasks, and 9x by snapshot
// without tasks. On NT 4 an incomplete task listing empties the whole inventory, whereas on NT 5 a
// task listing that is not loaded only drops the task lines. Below NT 4, on another platform, with
// an unreadable version, or when a listing the family needs is missing or fails, the result is
// empty.
INSTANTIATE_TEST_SUITE_P(
    Families, Inventory,
    testing::Values(
        WalkCase{"Nt4ByIds", kNt4, nullptr, kByIds},
        WalkCase{"Nt5BySnapshot", kNt5, nullptr, kBySnapshotWithTasks},
        WalkCase{"Nt51BySnapshot", kNt51, nullptr, kBySnapshotWithTasks},
        WalkCase{"Nt5WithoutTasks", kNt5,
                 [](Machine& m) { Set(m, ProcessListing::kTasks16, ListingState::kNotLoaded); }, kBySnapshot},
        WalkCase{"NinetyFiveHasNoTasks", k9x, nullptr, kBySnapshot},
        WalkCase{"Nt6BySnapshot", {6, 0, os::kPlatformNt}, nullptr, kBySnapshotWithTasks},
        WalkCase{"Nt3Nothing", {3, 51, os::kPlatformNt}, nullptr, ""},
        WalkCase{"OtherPlatformNothing", {5, 0, 3}, nullptr, ""},
        WalkCase{"NoVersionNothing", kNt5, [](Machine& m) { m.system.versionReadable = false; }, ""},
        WalkCase{"Nt4WithoutTasksNothing", kNt4,
                 [](Machine& m) { Set(m, ProcessListing::kTasks16, ListingState::kIncomplete); }, ""},
        WalkCase{"Nt4StatusMissingNothing", kNt4,
                 [](Machine& m) { Set(m, ProcessListing::kStatus, ListingState::kNotLoaded); }, ""},
        WalkCase{"Nt4StatusIncompleteNothing", kNt4,
                 [](Machine& m) { Set(m, ProcessListing::kStatus, ListingState::kIncomplete); }, ""},
        WalkCase{"Nt4IdsUnreadableNothing", kNt4, [](Machine& m) { m.processes.idsFail = true; }, ""},
        WalkCase{"Nt5SnapshotMissingNothing", kNt5,
                 [](Machine& m) { Set(m, ProcessListing::kProcessSnapshot, ListingState::kIncomplete); }, ""},
        WalkCase{"Nt5SnapshotFailsNothing", kNt5, [](Machine& m) { m.processes.snapshotFails = true; }, ""},
        WalkCase{"NinetyFiveSnapshotMissingNothing", k9x,
                 [](Machine& m) { Set(m, ProcessListing::kProcessSnapshot, ListingState::kNotLoaded); }, ""}),
    [](const testing::TestParamInfo<WalkCase>& param) { return std::string(param.param.name); });

// The visitor's return decides whether the walk goes on: true for processes (task 0), false at the
// first task. On both families the calls are System, ntvdm.exe and task 0x2A, three in all, and
// bash is never reached.
TEST(WalkProcesses, StopsWhenTheVisitorSaysSoEvenInsideTasks) {
  for (const os::SystemVersion version : {kNt4, kNt5}) {
    Machine m(version);
    Busy(m.processes);
    std::vector<uint16_t> tasks;
    int calls = 0;
    WalkProcesses([&](os::ProcessId, uint16_t task, std::string_view) {
      ++calls;
      if (task != 0) tasks.push_back(task);
      return task == 0;  // stop at the first task
    });
    EXPECT_EQ(calls, 3) << version.major;
    EXPECT_EQ(tasks, std::vector<uint16_t>{0x2A}) << version.major;
    EXPECT_EQ(m.processes.openHandles(), 0u);
  }
}

// The NT 4 id listing is read into room for 256 ids and read again with double the room whenever
// it comes back completely full. So 255 processes fit the first read, exactly 256 fill it and need
// 512, and 600 fill 256 and 512 before 1024 has room.
TEST(WalkProcesses, Nt4ReadsAgainWithRoomForMoreWhileTheListComesBackFull) {
  struct Case {
    size_t processes;
    std::vector<size_t> capacities;
  };
  for (const Case& c : {Case{255, {256}}, Case{256, {256, 512}}, Case{600, {256, 512, 1024}}}) {
    Machine m(kNt4);
    for (size_t i = 0; i < c.processes; ++i) m.processes.Add(static_cast<os::ProcessId>(100 + i), "p");
    size_t visited = 0;
    // The comma expression counts the visit and always returns true, so the walk covers every
    // process.
    WalkProcesses([&](os::ProcessId, uint16_t, std::string_view) { return ++visited, true; });
    EXPECT_EQ(visited, c.processes);
    EXPECT_EQ(m.processes.idCapacities, c.capacities) << c.processes;
  }
}

// A 256-character name does not fit one line. Instead of 9 + 256 + 1 = 266 bytes, the first line
// is cut to 199, still ending in its newline, and the next process follows intact.
TEST(ProcessInventory, ALineTooLongForItsBufferIsCutButKeepsItsNewline) {
  Machine m(kNt5);
  m.processes.Add(4, std::string(250, 'a') + "kt6100");
  m.processes.Add(5, "init");
  const std::string inventory = ProcessInventory();
  const std::string first = inventory.substr(0, inventory.find('\n') + 1);
  EXPECT_EQ(first.size(), 199u);
  EXPECT_EQ(first.substr(0, 9), "4       \t");
  EXPECT_EQ(inventory.substr(first.size()), "5       \tinit\n");
}

// A termination case: the version, the process table, the name asked for, the expected tp result,
// the ids actually ended, and optional extra machine changes.
struct TerminateCase {
  const char* name;
  os::SystemVersion version;
  std::function<void(FakeProcesses&)> table;
  std::string target;
  int result;
  std::vector<os::ProcessId> ended;
  std::function<void(Machine&)> setup = nullptr;
};

class Terminate : public testing::TestWithParam<TerminateCase> {};

// ended is compared as a whole, so apart from the match nothing else may have been ended.
TEST_P(Terminate, EndsTheFirstExactMatchOrSaysWhyNot) {
  const TerminateCase& c = GetParam();
  Machine m(c.version);
  if (c.table) c.table(m.processes);
  if (c.setup) c.setup(m);
  EXPECT_EQ(TerminateProcessByName(c.target), c.result);
  EXPECT_EQ(m.processes.ended, c.ended);
  // Every handle is given back on every path.
  EXPECT_EQ(m.processes.openHandles(), 0u);
}

// Busy plus the phone program under its own name.
void Phone(FakeProcesses& p) {
  Busy(p);
  p.Add(4000, "kt6100");
}
// On 9x the phone program's process name is a full path, while its first module is KT6100 in
// capitals.
void PhoneNinetyFive(FakeProcesses& p) {
  Busy(p);
  p.Add(4000, "C:\\PROGRAM FILES\\KT6100\\KT6100").modules = {"KT6100", "KERNEL32.DLL"};
}

// Names are checked before anything else. An empty name or one over 260 characters gives
// tpBadName, while 260 'K' matches a process named with 260 'k', case ignored. An unreadable
// version or an unknown platform stops with its own code and ends nothing.
INSTANTIATE_TEST_SUITE_P(
    Results, Terminate,
    testing::Values(
        TerminateCase{"EmptyName", kNt5, Phone, "", tpBadName, {}},
        TerminateCase{"NameTooLong", kNt5, Phone, std::string(261, 'k'), tpBadName, {}},
        TerminateCase{"LongestName", kNt5,
                      [](FakeProcesses& p) { p.Add(9, std::string(260, 'k')); }, std::string(260, 'K'),
                      tpTerminated, {9}},
        TerminateCase{"NoVersion", kNt5, Phone, "kt6100", tpNoVersion, {},
                      [](Machine& m) { m.system.versionReadable = false; }},
        TerminateCase{"OtherPlatform", {5, 0, 0}, Phone, "kt6100", tpUnknownPlatform, {}},
        // NT: the process-id listing, names compared ignoring case.
        TerminateCase{"NtEnds", kNt5, Phone, "kt6100", tpTerminated, {4000}},
        TerminateCase{"Nt4Ends", kNt4, Phone, "kt6100", tpTerminated, {4000}},
        TerminateCase{"NtCapitalsFound", kNt5,
                      [](FakeProcesses& p) { p.Add(77, "KT6100"); }, "kt6100", tpTerminated, {77}},
        TerminateCase{"NtNothingRunning", kNt5, Busy, "kt6100", tpNotFound, {}},
        TerminateCase{"NtEmptyTable", kNt5, nullptr, "kt6100", tpNotFound, {}},
        TerminateCase{"NtLongerNameIsNoMatch", kNt5,
                      [](FakeProcesses& p) { p.Add(5, "old-kt6100"); }, "kt6100", tpNotFound, {}},
        TerminateCase{"NtSixteenBitTaskIsNoMatch", kNt5, Busy, "kt6100.exe", tpNotFound, {}},
        TerminateCase{"NtOnlyTheFirstOfSeveral", kNt5,
                      [](FakeProcesses& p) {
                        // Processes are visited in the order they were added, not by id. 30 comes
                        // first and is the only one ended, although 10 is lower.
                        p.Add(30, "kt6100");
                        p.Add(10, "Kt6100");
                        p.Add(20, "kt6100");
                      },
                      "kt6100", tpTerminated, {30}},
        TerminateCase{"NtUnreadableNameCannotMatch", kNt5,
                      [](FakeProcesses& p) { p.Add(5, "kt6100").opensForQuery = false; }, "kt6100",
                      tpNotFound, {}},
        TerminateCase{"NtUnreadableProcessIsUnknown", kNt5,
                      [](FakeProcesses& p) {
                        // A process that cannot be opened to read its name is matched under the
                        // name unknown, ignoring case. Asking for UNKNOWN therefore ends 5, and
                        // the readable 6 is not touched.
                        p.Add(5, "kt6100").opensForQuery = false;
                        p.Add(6, "kt6100");
                      },
                      "UNKNOWN", tpTerminated, {5}},
        TerminateCase{"NtUnlistableModulesAreUnknown", kNt5,
                      [](FakeProcesses& p) { p.Add(5, "kt6100").modules.clear(); }, "unknown", tpTerminated,
                      {5}},
        TerminateCase{"NtNotOpenedToEnd", kNt5,
                      [](FakeProcesses& p) {
                        // The first match cannot be opened for ending, so the search stops there
                        // with tpNotOpened instead of going on to the second kt6100 at 6.
                        p.Add(5, "kt6100").opensForTerminate = false;
                        p.Add(6, "kt6100");
                      },
                      "kt6100", tpNotOpened, {}},
        TerminateCase{"NtWouldNotEnd", kNt5,
                      [](FakeProcesses& p) { p.Add(5, "kt6100").terminates = false; }, "kt6100",
                      tpNotTerminated, {}},
        TerminateCase{"NtOnlyTheFirstThousandIds", kNt5,
                      [](FakeProcesses& p) {
                        // Ids 1 to 1000 take the first thousand places, so the kt6100 at 5000 is
                        // never examined and the result is tpNotFound.
                        for (os::ProcessId id = 1; id <= 1000; ++id) p.Add(id, "p");
                        p.Add(5000, "kt6100");
                      },
                      "kt6100", tpNotFound, {}},
        TerminateCase{"NtStatusNotLoaded", kNt5, Phone, "kt6100", tpNoStatusLibrary, {},
                      [](Machine& m) { Set(m, ProcessListing::kStatus, ListingState::kNotLoaded); }},
        TerminateCase{"NtStatusIncomplete", kNt5, Phone, "kt6100", tpStatusIncomplete, {},
                      [](Machine& m) { Set(m, ProcessListing::kStatus, ListingState::kIncomplete); }},
        TerminateCase{"NtIdsUnreadable", kNt5, Phone, "kt6100", tpNoProcessIds, {},
                      [](Machine& m) { m.processes.idsFail = true; }},
        TerminateCase{"NtDoesNotNeedSnapshots", kNt5, Phone, "kt6100", tpTerminated, {4000},
                      [](Machine& m) {
                        // The NT path needs only the id listing, so missing or failing snapshots
                        // do not stop it from ending 4000.
                        Set(m, ProcessListing::kModuleSnapshot, ListingState::kNotLoaded);
                        m.processes.snapshotFails = true;
                      }},
        // 95: every module of every process, compared exactly with capitals.
        TerminateCase{"NinetyFiveEnds", k9x, PhoneNinetyFive, "kt6100", tpTerminated, {4000}},
        TerminateCase{"NinetyFiveLowerCaseModuleIsNoMatch", k9x, Phone, "kt6100", tpNotFound, {}},
        TerminateCase{"NinetyFiveAnyModuleMatches", k9x,
                      [](FakeProcesses& p) { p.Add(5, "RUNDLL").modules = {"RUNDLL", "KT6100"}; }, "kt6100",
                      tpTerminated, {5}},
        TerminateCase{"NinetyFiveOnlyTheFirstOfSeveral", k9x,
                      [](FakeProcesses& p) {
                        // On 9x too the first in listing order wins. The target Kt6100 matches
                        // KT6100 modules but not lower-case ones, so the name asked for is
                        // upper-cased before an exact comparison.
                        p.Add(30, "KT6100");
                        p.Add(10, "KT6100");
                      },
                      "Kt6100", tpTerminated, {30}},
        TerminateCase{"NinetyFiveNotOpenedToEnd", k9x,
                      [](FakeProcesses& p) { p.Add(5, "KT6100").opensForTerminate = false; }, "kt6100",
                      tpNotOpened, {}},
        TerminateCase{"NinetyFiveWouldNotEnd", k9x,
                      [](FakeProcesses& p) { p.Add(5, "KT6100").terminates = false; }, "kt6100",
                      tpNotTerminated, {}},
        TerminateCase{"NinetyFiveNothingRunning", k9x, Busy, "kt6100", tpNotFound, {}},
        TerminateCase{"NinetyFiveKernelNotLoaded", k9x, PhoneNinetyFive, "kt6100", tpNoKernelLibrary, {},
                      [](Machine& m) { Set(m, ProcessListing::kModuleSnapshot, ListingState::kNotLoaded); }},
        TerminateCase{"NinetyFiveSnapshotIncomplete", k9x, PhoneNinetyFive, "kt6100", tpSnapshotIncomplete, {},
                      [](Machine& m) { Set(m, ProcessListing::kModuleSnapshot, ListingState::kIncomplete); }},
        TerminateCase{"NinetyFiveNoProcessSnapshot", k9x, PhoneNinetyFive, "kt6100", tpNoSnapshot, {},
                      [](Machine& m) { m.processes.snapshotFails = true; }},
        TerminateCase{"NinetyFiveNoModuleSnapshotBeforeTheMatch", k9x,
                      [](FakeProcesses& p) {
                        // A process met before the match whose module snapshot cannot be taken
                        // ends the whole search with tpNoSnapshot, so the KT6100 at 6 is not
                        // ended.
                        p.Add(5, "SYSTRAY").moduleSnapshot = false;
                        p.Add(6, "KT6100");
                      },
                      "kt6100", tpNoSnapshot, {}},
        TerminateCase{"NinetyFiveDoesNotNeedTheIdListing", k9x, PhoneNinetyFive, "kt6100", tpTerminated, {4000},
                      [](Machine& m) {
                        // The 9x path uses snapshots only, so a missing status listing and a
                        // failing id listing do not matter.
                        Set(m, ProcessListing::kStatus, ListingState::kNotLoaded);
                        m.processes.idsFail = true;
                      }}),
    [](const testing::TestParamInfo<TerminateCase>& param) { return std::string(param.param.name); });

// A StopPhoneProgram case, run on a Busy machine whose 16-bit tasks are removed.
struct StopCase {
  const char* name;
  os::SystemVersion version;
  std::function<void(Machine&)> setup;
  std::optional<int> result;  // nullopt: no termination was tried
  std::vector<os::ProcessId> ended;
};

class Stop : public testing::TestWithParam<StopCase> {};

// StopPhoneProgram tries termination only when the inventory mentions kt6100. The inventory check
// ignores case and accepts a longer name or a 16-bit task, while termination needs an exact
// process name, so those rows end with tpNotFound.
TEST_P(Stop, TriesOnlyWhenTheInventoryMentionsThePhoneProgram) {
  const StopCase& c = GetParam();
  Machine m(c.version);
  Busy(m.processes);
  // Busy's task kt6100.exe would make the inventory mention the phone program in every row, so the
  // tasks are cleared and each row adds only what it needs.
  m.processes.Find(212)->tasks.clear();
  if (c.setup) c.setup(m);
  EXPECT_EQ(StopPhoneProgram(), c.result);
  EXPECT_EQ(m.processes.ended, c.ended);
  EXPECT_EQ(m.processes.openHandles(), 0u);
}

// On NT 5 an unreadable kt6100 still appears in the snapshot inventory, so termination is tried
// but finds only unknown. On NT 4 the id-based inventory leaves the name empty, so nothing is
// tried. Without a readable version no termination is attempted.
INSTANTIATE_TEST_SUITE_P(
    Program, Stop,
    testing::Values(
        StopCase{"NothingRunning", kNt5, nullptr, std::nullopt, {}},
        StopCase{"PhoneRunning", kNt5, [](Machine& m) { m.processes.Add(4000, "kt6100"); }, tpTerminated, {4000}},
        StopCase{"PhoneRunningOnNt4", kNt4, [](Machine& m) { m.processes.Add(4000, "kt6100"); }, tpTerminated,
                 {4000}},
        StopCase{"CapitalsPassBothTests", kNt5, [](Machine& m) { m.processes.Add(4000, "KT6100"); },
                 tpTerminated, {4000}},
        StopCase{"LongerNamePassesTheInventoryOnly", kNt5,
                 [](Machine& m) { m.processes.Add(4000, "kt6100-helper"); }, tpNotFound, {}},
        StopCase{"SixteenBitTaskPassesTheInventoryOnly", kNt5,
                 [](Machine& m) { m.processes.Find(212)->tasks = {{9, "KT6100"}}; }, tpNotFound, {}},
        StopCase{"SomeoneElsesPhoneIsListedButUnknown", kNt5,
                 [](Machine& m) { m.processes.Add(4000, "kt6100").opensForQuery = false; }, tpNotFound, {}},
        StopCase{"UnreadableOnNt4IsNotEvenListed", kNt4,
                 [](Machine& m) { m.processes.Add(4000, "kt6100").opensForQuery = false; }, std::nullopt, {}},
        StopCase{"NinetyFive", k9x, [](Machine& m) { m.processes.Add(4000, "KT6100"); }, tpTerminated, {4000}},
        StopCase{"NoVersion", kNt5,
                 [](Machine& m) {
                   m.processes.Add(4000, "kt6100");
                   m.system.versionReadable = false;
                 },
                 std::nullopt, {}}),
    [](const testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

// Only a to z change. The embedded zero, 0xE9 and the neighbouring characters backtick and brace
// stay as they are, and the length of 6 is kept.
TEST(UpperCase, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(UpperCase("kt6100.exe"), "KT6100.EXE");
  EXPECT_EQ(UpperCase(std::string_view("a\0z\xE9{`", 6)), std::string("A\0Z\xE9{`", 6));
  EXPECT_EQ(UpperCase(""), "");
}

}  // namespace
