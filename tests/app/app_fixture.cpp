/*
 * Gives each app test a fresh setup. The constructor resets the program and the fake base, then
 * points every platform service at in-memory fakes. It also lists two running processes and gives
 * the library loader two export tables: an audio probe, and the eni_base functions, whose fakes
 * log each call as a text line in the shared FakeBase. FakeInit keeps the program's callback table
 * and calls its ready callback, so the program sees a present base at once. Helpers start the
 * program and let it settle, filter the commands the simulated Skype received, and pick finished
 * lines out of the main form's status history.
 */
#include "tests/app/app_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/main_form.h"
#include "app/program.h"
#include "eni_base/eni_base.h"

namespace kt_app_test {
namespace {

// These are file-wide so the plain functions exported below can reach them; the constructor resets
// both before each test.
FakeBase g_base;
EniCallbackTable g_callbacks{};

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast through unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Lines past 63 characters are cut by snprintf; b defaults to 0 for formats with one number.
void Record(const char* format, int a, int b = 0) {
  char line[64];
  std::snprintf(line, sizeof line, format, a, b);
  g_base.calls.emplace_back(line);
}

int FakeInit(const EniCallbackTable* table) {
  ++g_base.inits;
  // Every attempt is counted in inits, but the table is kept and ENI_Ready called only when the
  // base is marked present and a table is given; otherwise the result is 0.
  if (!g_base.present || table == nullptr) return 0;
  g_callbacks = *table;
  if (g_callbacks.ENI_Ready != nullptr) g_callbacks.ENI_Ready();
  return 1;
}
void AlertCfm(int h) { Record("ALERT_cfm %d", h); }
void SetupCfm(int h) { Record("SETUP_cfm %d", h); }
void SetupInd(int h, const uint8_t*) { Record("SETUP_ind %d", h); }
void ConnectInd(int h) { Record("CONNECT_ind %d", h); }
void InfoCfm(int h, int t, const uint8_t*) { Record("INFO_cfm %d %d", h, t); }
void InfoInd(int h, int t, const uint8_t*) { Record("INFO_ind %d %d", h, t); }
void ReleaseCfm(int h) { Record("RELEASE_cfm %d", h); }
void ReleaseInd(int h, int c) { Record("RELEASE_ind %d %d", h, c); }
void HandsetOnly(int) {}
void HandsetValue(int, int) {}
uint8_t Timer(int id, int count) {
  Record("Timer %d %d", id, count);
  return 0;
}
// Also exported as ENI_Random, which therefore returns 0 too.
uint32_t Clock() { return 0; }
int NoAudioDevice(char16_t*, uint32_t, char16_t*, uint32_t) { return 0; }

template <typename Fn>
void* Export(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

}  // namespace

FakeBase& Base() { return g_base; }

// ---- settings ----

os::SettingsKey MemorySettings::OpenMachineKey(std::string_view path) {
  // Only the looked-up path is lowercased, so stored key names must already be lowercase to be
  // found; openKeys counts opens not yet closed.
  auto it = keys.find(Lower(path));
  if (it == keys.end()) return nullptr;
  ++openKeys;
  return &it->second;
}

void MemorySettings::CloseKey(os::SettingsKey key) {
  if (key != nullptr) --openKeys;
}

bool MemorySettings::EnumValue(os::SettingsKey key, size_t index, size_t nameCapacity, size_t dataCapacity,
                               std::string& name, std::string& data) {
  const auto* values = static_cast<std::vector<std::pair<std::string, std::string>>*>(key);
  if (values == nullptr || index >= values->size()) return false;
  const auto& [n, d] = (*values)[index];
  // The name needs room for a terminator but the data does not: the name "abc" needs capacity 4. A
  // value that does not fit ends the enumeration just like an index past the end.
  if (n.size() + 1 > nameCapacity || d.size() > dataCapacity) return false;
  name = n;
  data = d;
  return true;
}

// ---- libraries ----

os::LibraryHandle TableLibraries::Load(std::string_view name) {
  // Every request is recorded, even for a name with no table.
  loads.emplace_back(name);
  auto it = tables.find(std::string(name));
  return it == tables.end() ? nullptr : &it->second;
}

void* TableLibraries::Lookup(os::LibraryHandle library, std::string_view exportName) {
  const auto* table = static_cast<std::map<std::string, void*>*>(library);
  if (table == nullptr) return nullptr;
  auto it = table->find(std::string(exportName));
  return it == table->end() ? nullptr : it->second;
}

// ---- the fixture ----

AppTest::AppTest() {
  ResetProgram();
  g_base = FakeBase{};
  g_callbacks = EniCallbackTable{};
  platform.services.ui = &ui;
  platform.services.notifications = &notifications;
  platform.services.system = &system;
  platform.services.processes = &processes;
  platform.services.settings = &settings;
  platform.services.libraries = &libraries;
  system.version = os::SystemVersion{5, 1, os::kPlatformNt};
  processes.Add(100, "init");
  processes.Add(4321, "skype");
  libraries.tables["audio_probe"] = {{"GetAudioDevice", Export(&NoAudioDevice)}};
  libraries.tables["eni_base"] = {
      {"ENI_Init", Export(&FakeInit)},         {"ENI_ALERT_cfm", Export(&AlertCfm)},
      {"ENI_SETUP_cfm", Export(&SetupCfm)},    {"ENI_SETUP_ind", Export(&SetupInd)},
      {"ENI_CONNECT_ind", Export(&ConnectInd)}, {"ENI_INFO_cfm", Export(&InfoCfm)},
      {"ENI_INFO_ind", Export(&InfoInd)},      {"ENI_RELEASE_cfm", Export(&ReleaseCfm)},
      {"ENI_RELEASE_ind", Export(&ReleaseInd)}, {"ENI_Codec", Export(&HandsetValue)},
      {"ENI_Audio", Export(&HandsetOnly)},     {"ENI_Antenna", Export(&HandsetOnly)},
      {"ENI_Time", Export(&Clock)},            {"ENI_Timer", Export(&Timer)},
      {"ENI_Random", Export(&Clock)},          {"ENI_Facility", Export(&HandsetValue)},
  };
  skype = std::make_unique<sim::SkypeModel>();
  // With a contact the start-up queries run to their end.
  skype->AddContact("echo123", "Echo Test", "ONLINE");
}

AppTest::~AppTest() {
  ResetProgram();
  skype.reset();
}

std::vector<std::string> AppTest::SkypeCommands(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : skype->Commands())
    if (c.rfind(prefix, 0) == 0) out.push_back(c);
  return out;
}

void AppTest::StartAndSettle() {
  // In a void function, a failed ASSERT returns at once, skipping the later steps.
  ASSERT_TRUE(StartProgram());
  ASSERT_EQ(App().exitReason, erNone);
  // The splash timer, then the start-up queries 500 ms after the attach.
  platform.loop.RunFor(2000);
  ASSERT_FALSE(ui.Visible("TMainForm"));
}

std::vector<std::string> AppTest::FinishedStatusLines() {
  std::vector<std::string> lines;
  const auto* form = ui.Get("TMainForm");
  if (form == nullptr) return lines;
  auto it = form->history.find("Status");
  if (it == form->history.end()) return lines;
  // Each finished line takes kStatusSteps history entries, and the last of each group is kept:
  // with 3 steps and 7 entries, indices 2 and 5 are taken and the partial group is dropped.
  for (size_t i = TMainForm::kStatusSteps; i <= it->second.size(); i += TMainForm::kStatusSteps)
    lines.push_back(it->second[i - 1]);
  return lines;
}

}  // namespace kt_app_test
