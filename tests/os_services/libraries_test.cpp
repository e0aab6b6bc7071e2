// Libraries by name: from the program's own directory and never from the
// working directory; exports by name; the fake's tables.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/fake/libraries.h"
#include "os/linux/libraries.h"

namespace {

using MarkFn = int (*)();

int MarkOf(os::Libraries& libraries, os::LibraryHandle library) {
  auto mark = reinterpret_cast<MarkFn>(libraries.Lookup(library, "LoadableMark"));
  return mark == nullptr ? -1 : mark();
}

TEST(LinuxLibraries, TheProgramsDirectoryNotTheWorkingDirectory) {
  EXPECT_EQ(std::filesystem::path(os::lnx::ExecutableDirectory()), std::filesystem::canonical(BIN_DIR));

  // The working directory holds another kt_loadable.so and a library the
  // program's directory lacks; both are loadable from there.
  ASSERT_EQ(chdir(CWD_DIR), 0);
  void* direct = dlopen("./kt_cwd_only.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(direct, nullptr) << dlerror();

  os::lnx::LinuxLibraries libraries;
  os::LibraryHandle library = libraries.Load("kt_loadable");
  ASSERT_NE(library, nullptr) << libraries.lastError();
  EXPECT_EQ(MarkOf(libraries, library), 1);
  EXPECT_TRUE(libraries.lastError().empty());
  EXPECT_EQ(libraries.Load("kt_cwd_only"), nullptr);
  EXPECT_FALSE(libraries.lastError().empty());
}

TEST(LinuxLibraries, ExportsAndFailures) {
  os::lnx::LinuxLibraries libraries;
  os::LibraryHandle library = libraries.Load("kt_loadable");
  ASSERT_NE(library, nullptr) << libraries.lastError();
  EXPECT_EQ(libraries.Lookup(library, "NoSuchExport"), nullptr);
  EXPECT_EQ(libraries.Lookup(library, ""), nullptr);
  EXPECT_EQ(libraries.Lookup(library, std::string("LoadableMark\0x", 14)), nullptr);
  EXPECT_EQ(libraries.Lookup(nullptr, "LoadableMark"), nullptr);
  EXPECT_EQ(libraries.Load("no_such_library"), nullptr);

  // Every symbol is bound at load: a library that needs one nobody defines
  // is refused then, where a lazy load would fail only at the call.
  EXPECT_EQ(libraries.Load("kt_unresolved"), nullptr);
  EXPECT_NE(libraries.lastError().find("kt_symbol_nobody_defines"), std::string::npos) << libraries.lastError();
  const std::string unresolved = os::lnx::ExecutableDirectory() + "/kt_unresolved.so";
  EXPECT_NE(dlopen(unresolved.c_str(), RTLD_LAZY | RTLD_LOCAL), nullptr);
}

TEST(LinuxLibraries, NamesThatWouldLeaveTheDirectory) {
  struct Case {
    const char* directory;
    std::string name;
    const char* path;
  } cases[] = {
      {"/opt/kt6100", "eni_base", "/opt/kt6100/eni_base.so"},
      {"/opt/kt6100/", "audio_probe", "/opt/kt6100/audio_probe.so"},
      {"/", "eni_base", "/eni_base.so"},
      {"/opt/kt6100", "", ""},
      {"/opt/kt6100", ".", ""},
      {"/opt/kt6100", "..", ""},
      {"/opt/kt6100", "../lib/x", ""},
      {"/opt/kt6100", "/tmp/x", ""},
      {"/opt/kt6100", std::string("eni\0base", 8), ""},
      {"", "eni_base", ""},
      {".", "eni_base", ""},
      {"bin", "eni_base", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os::lnx::LibraryPath(c.directory, c.name), c.path) << c.directory << " " << c.name;

  os::lnx::LinuxLibraries relative(".");
  ASSERT_EQ(chdir(BIN_DIR), 0);
  EXPECT_EQ(relative.Load("kt_loadable"), nullptr);
}

int Seven() { return 7; }

TEST(FakeLibraries, TablesFailuresAndRealLibraries) {
  os::fake::FakeLibraries libraries;
  libraries.tables["eni_base"] = {{"ENI_Init", reinterpret_cast<void*>(&Seven)}};

  os::LibraryHandle table = libraries.Load("eni_base");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(libraries.Load("eni_base"), table);
  EXPECT_EQ(libraries.Lookup(table, "ENI_Init"), reinterpret_cast<void*>(&Seven));
  EXPECT_EQ(libraries.Lookup(table, "ENI_Tick"), nullptr);
  int notAHandle = 0;
  EXPECT_EQ(libraries.Lookup(&notAHandle, "ENI_Init"), nullptr);

  // Without a directory, a name without a table does not load; with one,
  // the real library does.
  EXPECT_EQ(libraries.Load("kt_loadable"), nullptr);
  libraries.directory = CWD_DIR;
  os::LibraryHandle real = libraries.Load("kt_loadable");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(MarkOf(libraries, real), 2);

  libraries.failing = {"eni_base"};
  EXPECT_EQ(libraries.Load("eni_base"), nullptr);

  EXPECT_EQ(libraries.calls,
            (std::vector<std::string>{"eni_base", "eni_base", "eni_base:ENI_Init", "eni_base:ENI_Tick", "kt_loadable",
                                      "kt_loadable", "kt_loadable:LoadableMark", "eni_base"}));
}

}  // namespace
