/*
 * Supports the phone tests with a recording base-station binding, a scripted Skype client window
 * on the fake bus, and the PhoneTest setup. Each binding primitive is formatted into one line of a
 * file-level list, which tests read through EniCalls. The scripted client records discoveries and
 * copy-data commands, and answers them from inside the sender's call. PhoneTest resets every
 * module before and after each test and clears the list in its constructor, so a test sees only
 * its own calls.
 */
#include "tests/support/phone_fixture.h"

#include <cstdio>

#include "handset/binding.h"
#include "handset/handset.h"
#include "rudir/rudir.h"
#include "skype/transport.h"

namespace kt_test {
namespace {

// The binding lambdas capture nothing and write here.
std::vector<std::string> g_calls;

// b defaults to 0 and is ignored by one-value formats. snprintf cuts any line beyond 63
// characters.
void Record(const char* format, int a, int b = 0) {
  char line[64];
  std::snprintf(line, sizeof line, format, a, b);
  g_calls.emplace_back(line);
}

// data[0] is a length byte, and the loop prints it along with the bytes it counts: {2, 0xab, 0xcd}
// gives " 02 ab cd".
std::string Hex(const uint8_t* data) {
  if (data == nullptr) return " -";
  std::string out;
  for (unsigned i = 0; i <= data[0]; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02x", data[i]);
    out += byte;
  }
  return out;
}

void RecordInfo(const char* name, int handset, int type, const uint8_t* data) {
  char line[32];
  // type is printed as a character, so 'C' appears as C.
  std::snprintf(line, sizeof line, "%s %d %c", name, handset, type);
  g_calls.push_back(line + Hex(data));
}

BaseBinding RecordingBinding() {
  BaseBinding b{};
  b.alertCfm = [](int h) { Record("ALERT_cfm %d", h); };
  b.setupCfm = [](int h) { Record("SETUP_cfm %d", h); };
  b.setupInd = [](int h, const uint8_t* d) { g_calls.push_back("SETUP_ind " + std::to_string(h) + Hex(d)); };
  b.connectInd = [](int h) { Record("CONNECT_ind %d", h); };
  b.infoCfm = [](int h, int t, const uint8_t* d) { RecordInfo("INFO_cfm", h, t, d); };
  b.infoInd = [](int h, int t, const uint8_t* d) { RecordInfo("INFO_ind", h, t, d); };
  b.releaseCfm = [](int h) { Record("RELEASE_cfm %d", h); };
  b.releaseInd = [](int h, int c) { Record("RELEASE_ind %d %d", h, c); };
  b.timer = [](int id, int count) -> uint8_t {
    Record("Timer %d %d", id, count);
    return 0;
  };
  return b;
}

}  // namespace

std::vector<std::string>& EniCalls() { return g_calls; }

ScriptedSkype::ScriptedSkype() {
  window_ = os::windows().Create([this](const os::Message& m) -> uint64_t {
    // The id is looked up by name on every message, so it matches the id the program got for the
    // same name.
    const uint32_t discover = os::windows().Register("SkypeControlAPIDiscover");
    if (m.id == discover) {
      discoveries.push_back(m.wparam);
      // wparam carries the program's reply window. With a negative attachAnswer, the discovery is
      // recorded but never answered.
      if (attachAnswer >= 0)
        os::windows().Send(m.wparam, os::windows().Register("SkypeControlAPIAttach"), window_,
                           static_cast<uint64_t>(attachAnswer));
      return 0;
    }
    if (m.id != os::kWmCopyData || m.copy == nullptr) return 0;
    const auto& bytes = m.copy->bytes;
    std::string command(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Notify sends the terminating null, and the program may too, so it is dropped before the
    // command is recorded.
    if (!command.empty() && command.back() == '\0') command.pop_back();
    commands.push_back(command);
    // With result 0 the command is recorded but gets no answer, as from a client that refused it.
    if (copyDataResult == 0) return 0;
    if (reply) {
      for (const std::string& text : reply(command)) Notify(m.wparam, text);
    } else if (command.rfind("SET CALL ", 0) == 0 && command.find(" STATUS ") != std::string::npos) {
      // Confirms a call-status change; a held call reports LOCALHOLD.
      std::string confirmation = command.substr(4);
      const size_t hold = confirmation.find("STATUS ONHOLD");
      // 13 is the length of "STATUS ONHOLD". For example, "SET CALL 5 STATUS ONHOLD" becomes "CALL
      // 5 STATUS LOCALHOLD".
      if (hold != std::string::npos) confirmation.replace(hold, 13, "STATUS LOCALHOLD");
      Notify(m.wparam, confirmation);
    }
    return copyDataResult;
  });
}

ScriptedSkype::~ScriptedSkype() {
  if (os::Installed()) os::windows().Destroy(window_);
}

uint64_t ScriptedSkype::Notify(os::WindowHandle to, const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  // The size includes the null terminator, which the receiving side strips.
  return os::windows().SendCopyData(to, window_, 0, {bytes, text.size() + 1});
}

PhoneTest::PhoneTest() {
  platform.services.ui = &ui;
  ResetSkypeTransport();
  ResetRudirModule();
  ResetHandsetBinding();
  Handset() = HandsetState{};
  // The recorder is bound only after the modules are reset, and the list is cleared last, so no
  // earlier call remains.
  BoundBase() = RecordingBinding();
  SetShellView(&view);
  SetSystemFlavour(0);
  g_calls.clear();
}

PhoneTest::~PhoneTest() {
  SetShellView(nullptr);
  ResetSkypeTransport();
  ResetRudirModule();
  ResetHandsetBinding();
  if (mainWindow_ != 0) os::windows().Destroy(mainWindow_);
}

os::WindowHandle PhoneTest::MainWindow() {
  // The window is created on first use, and the destructor destroys it only if it exists.
  if (mainWindow_ == 0) mainWindow_ = os::windows().Create([](const os::Message& m) { return SkypeWindowHook(m); });
  return mainWindow_;
}

void PhoneTest::AttachSkype() {
  // Already counted as attached, so that no start-up queries are started.
  Rudir().skypeLink = slAttached;
  SkypeDiscover(MainWindow());
  // This is checked right after SkypeDiscover, so the scripted attach answer must arrive inside
  // that call.
  ASSERT_EQ(SkypeLink().attachStatus, asAttached);
  ASSERT_EQ(Rudir().skypeLink, slAttached);
}

}  // namespace kt_test
