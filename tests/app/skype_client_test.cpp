// Finding and starting the Skype client.
#include <string>
#include <vector>

#include "app/program.h"
#include "app/skype_client.h"
#include "tests/app/app_fixture.h"

namespace kt_app_test {
namespace {

// The process table is cleared so each test sees only the processes it adds; SetPath appends a
// value under the software\skype\rudir key, so values keep the order they are set in.
class SkypeClientTest : public AppTest {
 protected:
  SkypeClientTest() { processes.table.clear(); }
  void SetPath(std::string name, std::string data) {
    settings.keys["software\\skype\\rudir"].emplace_back(std::move(name), std::move(data));
  }
};

// One FindProcess case: what the fakes are set to, the image sought and the result expected.
struct SearchCase {
  const char* name;
  void (*arrange)(os::fake::FakeSystem&, os::fake::FakeProcesses&);
  std::string image;
  int result;
};

class FindProcessTest : public SkypeClientTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(FindProcessTest, Result) {
  GetParam().arrange(system, processes);
  EXPECT_EQ(FindProcess(GetParam().image), GetParam().result);
  // No process handle may stay open after any search, whatever its result.
  EXPECT_EQ(processes.openHandles(), 0u);
}

using Sys = os::fake::FakeSystem;
using Procs = os::fake::FakeProcesses;

// Matching ignores case both ways; an unopenable process or one without modules is not counted as
// Skype, yet searching "unknown" with only an unopenable process returns psRunning; names of 1 to
// 260 characters are accepted and 0 or 261 give psBadName; version failures come before any
// listing.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindProcessTest,
    ::testing::Values(
        SearchCase{"Found", [](Sys&, Procs& p) { p.Add(7, "skype"); }, "skype", psRunning},
        SearchCase{"CapitalsInTheTable", [](Sys&, Procs& p) { p.Add(7, "SKYPE"); }, "skype", psRunning},
        SearchCase{"CapitalsSought", [](Sys&, Procs& p) { p.Add(7, "skype"); }, "Skype", psRunning},
        SearchCase{"OtherNamesOnly",
                   [](Sys&, Procs& p) {
                     // Longer, shorter and byte-altered names must not match "skype".
                     p.Add(7, "skype-sim");
                     p.Add(8, "skyp");
                     p.Add(9, std::string("sky\xffpe\n", 7));
                   },
                   "skype", psNotRunning},
        SearchCase{"UnopenableCountsAsUnknown",
                   [](Sys&, Procs& p) { p.Add(7, "skype").opensForQuery = false; }, "skype", psNotRunning},
        SearchCase{"NoModulesCountsAsUnknown", [](Sys&, Procs& p) { p.Add(7, "skype").modules.clear(); },
                   "skype", psNotRunning},
        SearchCase{"UnknownIsNotASpecialName", [](Sys&, Procs& p) { p.Add(7, "x").opensForQuery = false; },
                   "unknown", psRunning},
        SearchCase{"EmptyName", [](Sys&, Procs&) {}, "", psBadName},
        SearchCase{"LongestName", [](Sys&, Procs& p) { p.Add(7, std::string(260, 'a')); }, std::string(260, 'A'),
                   psRunning},
        SearchCase{"NameTooLong", [](Sys&, Procs&) {}, std::string(261, 'a'), psBadName},
        SearchCase{"NoVersion", [](Sys& s, Procs&) { s.versionReadable = false; }, "skype", psNoVersion},
        SearchCase{"OtherFamily", [](Sys& s, Procs&) { s.version.platformId = 3; }, "skype", psUnknownPlatform},
        SearchCase{"NineXFamilyFindsNothing",
                   [](Sys& s, Procs& p) {
                     // A 9x-family version reports not running even with a skype process listed.
                     s.version = os::SystemVersion{4, 10, os::kPlatform9x};
                     p.Add(7, "skype");
                   },
                   "skype", psNotRunning},
        SearchCase{"ListingMissing",
                   [](Sys&, Procs& p) { p.listings[os::ProcessListing::kStatus] = os::ListingState::kNotLoaded; },
                   "skype", psNoStatusListing},
        SearchCase{"ListingIncomplete",
                   [](Sys&, Procs& p) { p.listings[os::ProcessListing::kStatus] = os::ListingState::kIncomplete; },
                   "skype", psNoStatusListing},
        SearchCase{"IdsUnreadable", [](Sys&, Procs& p) { p.idsFail = true; }, "skype", psNoStatusListing}),
    [](const ::testing::TestParamInfo<SearchCase>& param) { return std::string(param.param.name); });

// Skype is the 1001st process, past the single 1000-id request recorded in idCapacities, so it is
// not found.
TEST_F(SkypeClientTest, OnlyTheFirstThousandProcessesAreLookedAt) {
  for (os::ProcessId id = 1; id <= 1000; ++id) processes.Add(id, "worker");
  processes.Add(1001, "skype");
  EXPECT_EQ(FindProcess("skype"), psNotRunning);
  EXPECT_EQ(processes.idCapacities, std::vector<size_t>{1000});
}

TEST_F(SkypeClientTest, RunningClientIsNotStartedAgain) {
  processes.Add(7, "Skype");
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  EXPECT_TRUE(processes.started.empty());
}

// A failed search counts as running, so nothing is started even though a command line is set.
TEST_F(SkypeClientTest, SearchErrorsCountAsRunning) {
  processes.idsFail = true;
  SetPath("skypepath", "/usr/bin/skype");
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  EXPECT_TRUE(processes.started.empty());
}

// Value names match without case, the first match wins over the later "skypepath", the command
// line is run unchanged, and openKeys 0 shows the key was closed.
TEST_F(SkypeClientTest, StartsTheNamedCommandLine) {
  SetPath("Version", "2.5");
  SetPath("SkypePATH", "\"/opt/skype app/skype\" --minimized");
  SetPath("skypepath", "/second/one/is/never/read");
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  EXPECT_EQ(processes.started, std::vector<std::string>{"\"/opt/skype app/skype\" --minimized"});
  EXPECT_EQ(settings.openKeys, 0);
}

TEST_F(SkypeClientTest, CommandLineEndsAtItsFirstZero) {
  // The 21-byte value holds a zero after "/usr/bin/skype"; only the part before it is started.
  SetPath("skypepath", std::string("/usr/bin/skype\0--evil", 21));
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  EXPECT_EQ(processes.started, std::vector<std::string>{"/usr/bin/skype"});
}

TEST_F(SkypeClientTest, StartThatFailsGoesUnnoticed) {
  processes.startFails = true;
  SetPath("skypepath", "/nowhere/skype");
  // A failed start still returns lcRunning.
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
}

TEST_F(SkypeClientTest, MissingKeyOrValue) {
  // No key gives lcNoKey; a key whose names only resemble "skypepath" gives lcNoValue; neither
  // starts anything or leaves a key open.
  EXPECT_EQ(LocateSkypeClient(), lcNoKey);
  SetPath("skypepaths", "/usr/bin/skype");
  SetPath("path", "/usr/bin/skype");
  EXPECT_EQ(LocateSkypeClient(), lcNoValue);
  EXPECT_EQ(settings.openKeys, 0);
  EXPECT_TRUE(processes.started.empty());
}

TEST_F(SkypeClientTest, ValueThatDoesNotFitEndsTheSearch) {
  // A 127-character name still lets the search reach skypepath, a 128-character one stops it; data
  // of 256 characters is read, 257 is not.
  SetPath(std::string(127, 'n'), "x");
  SetPath("skypepath", "/usr/bin/skype");
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  settings.keys.clear();
  // The enumeration stops at the first value too large for its buffers.
  SetPath(std::string(128, 'n'), "x");
  SetPath("skypepath", "/usr/bin/skype");
  EXPECT_EQ(LocateSkypeClient(), lcNoValue);
  settings.keys.clear();
  SetPath("skypepath", std::string(257, 'x'));
  EXPECT_EQ(LocateSkypeClient(), lcNoValue);
  settings.keys.clear();
  SetPath("skypepath", std::string(256, 'x'));
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
}

// Another client of the API is named by its image: found running, it is
// left alone; not running, its command line starts it; the default image
// then means nothing.
struct ImageCase {
  const char* name;
  const char* image;    // the registry's value; null: none
  const char* running;  // the image of the one process running
  // Whether a start of the command line is expected.
  bool started;
};

class ClientImageTest : public SkypeClientTest, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(ClientImageTest, StartsOnlyWhatIsNotRunning) {
  // The command line is set first, the image value only when the case has one, and exactly one
  // process runs.
  SetPath("skypepath", "/usr/lib/kt6100/kt6100-sip --listen 127.0.0.1:5060");
  if (GetParam().image != nullptr) SetPath("SkypeImage", GetParam().image);
  processes.Add(7, GetParam().running);
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  EXPECT_EQ(!processes.started.empty(), GetParam().started);
  EXPECT_EQ(settings.openKeys, 0);
}

// A named image is sought without case and its command line runs only when it is absent; even a
// running skype does not count then; an empty or missing image falls back to skype.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientImageTest,
    ::testing::Values(ImageCase{"NamedAndRunning", "kt6100-sip", "kt6100-sip", false},
                      ImageCase{"NamedInOtherCase", "KT6100-SIP", "kt6100-sip", false},
                      ImageCase{"NamedButNotRunning", "kt6100-sip", "other", true},
                      ImageCase{"SkypeRunsButAnotherIsNamed", "kt6100-sip", "skype", true},
                      ImageCase{"EmptyMeansSkype", "", "skype", false},
                      ImageCase{"NoneMeansSkype", nullptr, "skype", false}),
    [](const ::testing::TestParamInfo<ImageCase>& param) { return std::string(param.param.name); });

TEST_F(SkypeClientTest, ImageNamedBeforeOrAfterTheCommandLine) {
  // The image value works when set before the command line too.
  SetPath("skypeimage", "kt6100-sip");
  SetPath("skypepath", "kt6100-sip");
  processes.Add(7, "kt6100-sip");
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  EXPECT_TRUE(processes.started.empty());
  // Without the key nothing names another image: Skype's is looked for.
  settings.keys.clear();
  processes.table.clear();
  processes.Add(8, "skype");
  // Without the key, a running skype still gives lcRunning; with neither key nor process the
  // result is lcNoKey.
  EXPECT_EQ(LocateSkypeClient(), lcRunning);
  processes.table.clear();
  EXPECT_EQ(LocateSkypeClient(), lcNoKey);
}

TEST_F(SkypeClientTest, StartUpFailsWithoutTheValue) {
  SetPath("other", "x");
  // Without the value, start-up ends with 0 after one message asking the user to launch Skype.
  EXPECT_EQ(ProgramEntry(), 0);
  ASSERT_EQ(ui.messages().size(), 1u);
  EXPECT_EQ(ui.messages()[0].text, "Cannot find SKYPE; please launch and login SKYPE");
}

}  // namespace
}  // namespace kt_app_test
