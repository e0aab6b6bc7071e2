// The registry stand-in: how a registry text reads, how values enumerate
// against the caller's capacities, and what the linux backend makes of
// files that are missing, odd or too large.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "os/fake/settings.h"
#include "os/linux/settings.h"
#include "os/registry_ini.h"

namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

// Every enumeration below passes these two capacities, so a name over 127 bytes or data over 255
// bytes stops the walk.
constexpr size_t kNameCapacity = 128;
constexpr size_t kDataCapacity = 256;

// Every case reuses this section header, and its trailing newline lets value lines be appended
// directly.
const std::string kRudir = "[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\n";

// Every value of a key, enumerated as the program does until the first
// failure.
struct Enumerated {
  bool opened = false;
  Values values;
};

// Returns with opened false and no values when the key does not open. Otherwise it walks indices
// from 0 and stops at the first one EnumValue refuses, so a value that does not fit hides every
// value after it. The key is closed before returning.
Enumerated EnumerateAll(os::Settings& settings, std::string_view path) {
  Enumerated result;
  os::SettingsKey key = settings.OpenMachineKey(path);
  if (key == nullptr) return result;
  result.opened = true;
  std::string name;
  std::string data;
  for (size_t index = 0; settings.EnumValue(key, index, kNameCapacity, kDataCapacity, name, data); ++index)
    result.values.emplace_back(name, data);
  settings.CloseKey(key);
  return result;
}

class RegistryFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the array must be writable, and afterwards it
    // holds the directory's name.
    char pattern[] = "/tmp/kt6100-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/registry.ini";
  }
  void TearDown() override {
    // Removes whatever a test may have left: the file or FIFO and the sub directory. Return values
    // are not checked, so paths that do not exist cause no failure.
    unlink(path_.c_str());
    rmdir((dir_ + "/sub").c_str());
    rmdir(dir_.c_str());
  }
  void Write(const std::string& text) {
    // Truncating binary output lets a test rewrite the file between opens, and it keeps CR bytes
    // and zero bytes exactly as written.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  Enumerated EnumerateText(const std::string& text, std::string_view path) {
    Write(text);
    // Each text gets a fresh backend pointed at this fixture's file instead of the default path.
    os::lnx::LinuxSettings settings(path_);
    return EnumerateAll(settings, path);
  }
  // The data of skypepath through the backend, or "<no key>" / "<no value>".
  std::string SkypePath(os::lnx::LinuxSettings& settings) {
    const Enumerated got = EnumerateAll(settings, "software\\skype\\rudir");
    if (!got.opened) return "<no key>";
    // Names are compared with SameNameIgnoringCase, so a spelling in any letter case matches, and
    // the first matching value is returned.
    for (const auto& [name, data] : got.values)
      if (os::SameNameIgnoringCase(name, "skypepath")) return data;
    return "<no value>";
  }

  std::string dir_;
  std::string path_;
};

struct ParseCase {
  const char* what;
  std::string text;
  const char* open;
  bool opens;
  Values values;
};

// Prints only the description, so a failing case is identified by it in the output.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.what; }

// Joins the temp-file fixture with the parameters, so each case gets its own directory and file.
class RegistryText : public RegistryFile, public testing::WithParamInterface<ParseCase> {};

TEST_P(RegistryText, Reads) {
  const ParseCase& c = GetParam();
  const Enumerated got = EnumerateText(c.text, c.open);
  EXPECT_EQ(got.opened, c.opens);
  EXPECT_EQ(got.values, c.values);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryText,
    testing::Values(
        ParseCase{"plain", kRudir + "skypepath=/usr/bin/skype\nother=1\n", "software\\skype\\rudir", true,
                  {{"skypepath", "/usr/bin/skype"}, {"other", "1"}}},
        ParseCase{"key path in any case",
                  "[hkey_local_machine\\SOFTWARE\\Skype\\RUDIR]\nSkypePath=x\n", "Software\\skype\\Rudir", true,
                  {{"SkypePath", "x"}}},
        ParseCase{"blanks, CRLF, comments and a last line without newline",
                  "; machine settings\r\n  # another\r\n\r\n [ HKEY_LOCAL_MACHINE\\software\\skype\\rudir ] \r\n"
                  "\t skypepath \t=  /opt/skype/skype --silent  \r\nlast=1",
                  "software\\skype\\rudir", true, {{"skypepath", "/opt/skype/skype --silent"}, {"last", "1"}}},
        ParseCase{"data taken as it stands after the first '='",
                  kRudir + "skypepath=\"/opt/my skype/skype\" --x=1 ;not a comment\nempty=\n",
                  "software\\skype\\rudir", true,
                  {{"skypepath", "\"/opt/my skype/skype\" --x=1 ;not a comment"}, {"empty", ""}}},
        ParseCase{"odd lines are skipped",
                  "before=section\n" + kRudir + "no equals sign\n=no name\n  = blank name\nkept=1\n",
                  "software\\skype\\rudir", true, {{"kept", "1"}}},
        ParseCase{"a broken section header ends the key",
                  kRudir + "a=1\n[HKEY_LOCAL_MACHINE\\software\\other\nb=2\n[]\nc=3\n[ ]\nd=4\n",
                  "software\\skype\\rudir", true, {{"a", "1"}}},
        ParseCase{"text after the closing bracket breaks the header",
                  "[HKEY_LOCAL_MACHINE\\software\\skype\\rudir] x\nskypepath=1\n", "software\\skype\\rudir",
                  false, {}},
        ParseCase{"a key named twice collects both; the first of two same names stays",
                  kRudir + "a=1\nSKYPEPATH=first\n[HKEY_LOCAL_MACHINE\\software\\other]\nz=0\n" +
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\SKYPE\\RUDIR]\nb=2\nskypepath=second\n",
                  "software\\skype\\rudir", true, {{"a", "1"}, {"SKYPEPATH", "first"}, {"b", "2"}}},
        ParseCase{"a section without values is a key with none", kRudir, "software\\skype\\rudir", true, {}},
        ParseCase{"keys above a section are not implied", kRudir + "a=1\n", "software\\skype", false, {}},
        ParseCase{"a path matches whole, not as a prefix", kRudir + "a=1\n", "software\\skype\\rudirx", false,
                  {}},
        ParseCase{"an empty path opens nothing", "[HKEY_LOCAL_MACHINE\\]\na=1\n", "", false, {}},
        ParseCase{"zero bytes and high bytes are data",
                  kRudir + std::string("skypepath=ab\0cd \xC3\xA9\n", 19), "software\\skype\\rudir", true,
                  {{"skypepath", std::string("ab\0cd \xC3\xA9", 8)}}},
        ParseCase{"empty text", "", "software\\skype\\rudir", false, {}}),
    [](const testing::TestParamInfo<ParseCase>& param) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // an underscore; for example "empty text" becomes empty_text.
      std::string name = param.param.what;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Capacities count the terminating zero of the name and of the data: the
// program's 128 and 256 take at most 127 and 255 bytes.
TEST(RegistryValues, EnumerationAgainstCapacities) {
  // Index 1 just fits both capacities. Index 2 has a 128-byte name and index 3 has 256 bytes of
  // data, each one byte more than its capacity takes.
  os::RegistryKey key{"k",
                      {{"short", "d"},
                       {std::string(127, 'n'), std::string(255, 'd')},
                       {std::string(128, 'n'), "d"},
                       {"bigdata", std::string(256, 'd')}}};
  struct Case {
    size_t index;
    bool ok;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, false}, {size_t(-1), false}};
  for (const Case& c : cases) {
    // Starting from stale text shows that a refusal empties both outputs.
    std::string name = "stale";
    std::string data = "stale";
    EXPECT_EQ(os::EnumRegistryValue(key, c.index, kNameCapacity, kDataCapacity, name, data), c.ok) << c.index;
    if (c.ok) {
      EXPECT_EQ(name, key.values[c.index].name);
      EXPECT_EQ(data, key.values[c.index].data);
    } else {
      EXPECT_TRUE(name.empty() && data.empty()) << c.index;
    }
  }
  std::string name, data;
  // Zero capacities refuse even a one-byte name and one-byte data. With both capacities at
  // size_t(-1), index 0 still comes back.
  EXPECT_FALSE(os::EnumRegistryValue(key, 0, 0, 0, name, data));
  EXPECT_FALSE(os::EnumRegistryValue(key, 0, size_t(-1), 1, name, data));  // data "d" needs 2
  EXPECT_TRUE(os::EnumRegistryValue(key, 0, size_t(-1), size_t(-1), name, data));
}

// A value that does not fit ends the program's enumeration before a later
// value, as in the registry.
TEST_F(RegistryFile, OversizedValueEndsTheProgramsSearch) {
  // The 300 bytes of data in note exceed 255, so enumeration stops at index 0 and the value after
  // it is never reached, although the key still opens.
  const Enumerated got = EnumerateText(kRudir + "note=" + std::string(300, 'x') + "\nskypepath=/usr/bin/skype\n",
                                       "software\\skype\\rudir");
  EXPECT_TRUE(got.opened);
  EXPECT_TRUE(got.values.empty());
}

TEST(FakeSettings, SetReplacesByNameAndHandlesAreTracked) {
  os::fake::FakeSettings settings;
  settings.Set("software\\skype\\rudir", "skypepath", "old");
  // A second Set whose names differ only in letter case replaces the data. It keeps the name as
  // first written and keeps its position ahead of more.
  settings.Set("SOFTWARE\\Skype\\Rudir", "SkypePath", "new");
  settings.Set("software\\skype\\rudir", "more", "1");
  const Enumerated got = EnumerateAll(settings, "software\\skype\\rudir");
  EXPECT_EQ(got.values, (Values{{"skypepath", "new"}, {"more", "1"}}));
  // EnumerateAll closes every key it opens, so no handle remains.
  EXPECT_EQ(settings.openKeys(), 0u);

  os::SettingsKey key = settings.OpenMachineKey("software\\skype\\rudir");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(settings.openKeys(), 1u);
  // The handle keeps the key as it was opened.
  settings.keys.clear();
  std::string name, data;
  EXPECT_TRUE(settings.EnumValue(key, 0, kNameCapacity, kDataCapacity, name, data));
  settings.CloseKey(key);
  EXPECT_EQ(settings.openKeys(), 0u);
  // After CloseKey the same handle is refused, and so is a pointer that was never a handle.
  EXPECT_FALSE(settings.EnumValue(key, 0, kNameCapacity, kDataCapacity, name, data));
  int notAKey = 0;
  EXPECT_FALSE(settings.EnumValue(&notAKey, 0, kNameCapacity, kDataCapacity, name, data));
}

TEST_F(RegistryFile, ReadAfreshOnEachOpen) {
  // The backend reads the file again on each open, so one object first sees it missing and then
  // each rewrite in turn.
  os::lnx::LinuxSettings settings(path_);
  EXPECT_EQ(SkypePath(settings), "<no key>");  // missing
  Write(kRudir + "skypepath=/usr/bin/skype\n");
  EXPECT_EQ(SkypePath(settings), "/usr/bin/skype");
  Write(kRudir + "other=1\n");
  EXPECT_EQ(SkypePath(settings), "<no value>");
}

TEST_F(RegistryFile, SizeCap) {
  const std::string head = kRudir + "skypepath=/usr/bin/skype\n";
  // Pads with newlines up to exactly kRegistryMaxBytes, the largest size still read; the blank
  // lines add no values.
  std::string text = head + std::string(os::kRegistryMaxBytes - head.size(), '\n');
  ASSERT_EQ(text.size(), os::kRegistryMaxBytes);
  Write(text);
  os::lnx::LinuxSettings settings(path_);
  EXPECT_EQ(SkypePath(settings), "/usr/bin/skype");

  // One byte more and the whole file counts as no registry.
  Write(text + "\n");
  std::string read;
  // A file over the cap is reported as kTooLarge and leaves the output empty. Through the backend
  // it then shows no key, even though the value line at the top is unchanged.
  EXPECT_EQ(os::lnx::ReadRegistryFile(path_, read), os::lnx::RegistryFileRead::kTooLarge);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(SkypePath(settings), "<no key>");
}

TEST_F(RegistryFile, WhatCannotBeReadHasNoKeys) {
  std::string text;
  EXPECT_EQ(os::lnx::ReadRegistryFile(path_, text), os::lnx::RegistryFileRead::kMissing);
  // A path through a missing directory and the empty path both count as missing, not as
  // unreadable.
  EXPECT_EQ(os::lnx::ReadRegistryFile(dir_ + "/nodir/registry.ini", text), os::lnx::RegistryFileRead::kMissing);
  EXPECT_EQ(os::lnx::ReadRegistryFile("", text), os::lnx::RegistryFileRead::kMissing);

  // A directory, a device that never ends and a FIFO without a writer
  // (which would block a plain open).
  ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
  EXPECT_EQ(os::lnx::ReadRegistryFile(dir_ + "/sub", text), os::lnx::RegistryFileRead::kUnreadable);
  EXPECT_EQ(os::lnx::ReadRegistryFile("/dev/zero", text), os::lnx::RegistryFileRead::kUnreadable);
  // The FIFO reuses the fixture's file path, so TearDown's unlink removes it.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(os::lnx::ReadRegistryFile(path_, text), os::lnx::RegistryFileRead::kUnreadable);
  // Through the backend, an unreadable file shows no key at all.
  os::lnx::LinuxSettings settings(path_);
  EXPECT_EQ(SkypePath(settings), "<no key>");
}

TEST_F(RegistryFile, ChosenByTheVariable) {
  Write(kRudir + "skypepath=from the variable\n");
  // The overwrite flag 1 replaces any value already in the environment.
  ASSERT_EQ(setenv(os::lnx::kRegistryVariable, path_.c_str(), 1), 0);
  os::lnx::LinuxSettings chosen;
  EXPECT_EQ(chosen.path(), path_);
  EXPECT_EQ(SkypePath(chosen), "from the variable");

  ASSERT_EQ(setenv(os::lnx::kRegistryVariable, "", 1), 0);
  // An empty variable falls back to the default path, the same as an unset one.
  EXPECT_EQ(os::lnx::LinuxSettings().path(), os::lnx::kDefaultRegistryPath);
  ASSERT_EQ(unsetenv(os::lnx::kRegistryVariable), 0);
  EXPECT_EQ(os::lnx::LinuxSettings().path(), os::lnx::kDefaultRegistryPath);
}

}  // namespace
