// skype-sim and base-sim as real processes on a private session bus, with
// this process as their host: the built eni_base library finds the virtual
// base and carries a handset's actions both ways, and a window of this
// process attaches to skype-sim and exchanges texts with it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "eni_base/eni_base.h"
#include "os/libraries.h"
#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/windows.h"
#include "recorder.h"
#include "tests/os_linux/pump.h"

namespace {

using kt::test::PumpUntil;


// One simulator process: its standard input, and every line it printed.
class Program {
 public:
  // Stdout and stderr are kept apart so the printed lines come only from stdout and Errors reads
  // only stderr; the start is awaited for up to 5 s.
  Program(const char* path, const QStringList& args) {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QString::fromUtf8(path), args);
    process_.waitForStarted(5000);
  }
  // A still-running simulator is asked to terminate first and killed only if it has not exited
  // within 3 s.
  ~Program() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(3000)) process_.kill();
    process_.waitForFinished(3000);
  }
  // One command per line on the simulator's standard input, flushed within a second.
  void Type(const std::string& line) {
    process_.write((line + "\n").c_str());
    process_.waitForBytesWritten(1000);
  }
  // Waits for a printed line that begins with `start`.
  bool Printed(const std::string& start, int ms = 5000) {
    // Pumps the event loop while reading. Lines are never removed, so an earlier line matches too
    // and the order of printing is not checked.
    return PumpUntil(
        [&] {
          Read();
          return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
        },
        ms);
  }
  // Gives the exit code only for a normal exit; a crash or a process still running after `ms`
  // gives -1.
  int Finish(int ms = 5000) {
    PumpUntil([&] { return process_.state() == QProcess::NotRunning; }, ms);
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit
               ? process_.exitCode()
               : -1;
  }
  std::string Errors() { return process_.readAllStandardError().toStdString(); }
  std::string All() {
    Read();
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

 private:
  // Only complete lines are read; a partial line waits for its newline.
  void Read() {
    while (process_.canReadLine()) lines_.push_back(process_.readLine().trimmed().toStdString());
  }
  QProcess process_;
  std::vector<std::string> lines_;
};

class Simulators : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, giving each test its own directory.
    char tmpl[] = "/tmp/kt6100-sims-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Set in this process before any Program starts, so every child inherits it, and so does the
    // virtual device lookup in this process.
    setenv("KT6100_VHID_DIR", (dir_ + "/vhid").c_str(), 1);  // for the children too
  }
  void TearDown() override {
    unsetenv("KT6100_VHID_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// Resolves a symbol and casts it to the slot's function pointer type. A failed ASSERT here returns
// only from Bind, not from the test.
template <typename F>
void Bind(os::LibraryHandle library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(os::libraries().Lookup(library, name));
  ASSERT_NE(slot, nullptr) << name;
}

TEST_F(Simulators, TheDriverFindsTheVirtualBaseAndAHandsetsActionsArrive) {
  Program base(BASE_SIM_PATH, {"--handsets", "2"});
  // The base-sim announces where its virtual base lives, inside this test's directory.
  ASSERT_TRUE(base.Printed("base-sim: base station with 2 handsets at " + dir_ + "/vhid/base-sim")) << base.All();

  const os::LibraryHandle library = os::libraries().Load("eni_base");
  ASSERT_NE(library, nullptr);
  ENI_Init_fn init = nullptr;
  ENI_Handset_fn setupCfm = nullptr, connectInd = nullptr;
  Bind(library, "ENI_Init", init);
  Bind(library, "ENI_SETUP_cfm", setupCfm);
  Bind(library, "ENI_CONNECT_ind", connectInd);
  // The driver has no way to stop: its callbacks run for the rest of the
  // process, so the recorder stays as long.
  static eni_test::Recorder rec;
  rec.recordTicks = false;
  const EniCallbackTable table = eni_test::Recorder::Table();
  // The driver takes the recorder's callback table and must report 1 for success.
  ASSERT_EQ(init(&table), 1);
  // Pumps until the recorder holds the exact event text, seen anywhere in its history.
  auto seen = [&](const std::string& event) {
    return PumpUntil([&] { return std::find(rec.events.begin(), rec.events.end(), event) != rec.events.end(); });
  };

  QElapsedTimer clock;
  clock.start();
  base.Type("1 offhook");
  // The off-hook typed into base-sim arrives through the driver as the recorder's SETUP_req for
  // handset 1.
  ASSERT_TRUE(seen("SETUP_req(1,[01 80])")) << base.All();
  const qint64 offHook = clock.elapsed();
  // Acting as the host, the test confirms the setup and connects; base-sim must then show the
  // handset connected and answer CONNECT_res.
  setupCfm(1);
  connectInd(1);
  ASSERT_TRUE(base.Printed("1: Handset 1  [connected]")) << base.All();
  ASSERT_TRUE(seen("CONNECT_res(1)"));

  base.Type("unplug");
  // Unplugging and plugging each reach the host as one INFO_req on handset 0; the counts below
  // show that neither is repeated.
  ASSERT_TRUE(seen("INFO_req(0,52,[01 01])")) << base.All();
  base.Type("plug");
  ASSERT_TRUE(seen("INFO_req(0,52,[01 00])")) << base.All();
  base.Type("2 offhook");
  ASSERT_TRUE(seen("SETUP_req(2,[01 80])")) << base.All();
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "INFO_req(0,52,[01 01])"), 1);
  EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "INFO_req(0,52,[01 00])"), 1);
  std::printf("off hook to SETUP_req: %lld ms\n", static_cast<long long>(offHook));

  base.Type("quit");
  EXPECT_EQ(base.Finish(), 0);
  // Quitting exits with code 0 and removes the device's directory entry.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/vhid/base-sim"));  // unplugged on the way out
}

TEST_F(Simulators, SkypeSimAnswersADiscoveryAndCommandsAndIsAloneOnItsSession) {
  const std::string script = dir_ + "/account.txt";
  std::ofstream(script) << "# a small account\n"
                           "user kt6100.test\n"
                           "contact alice.liddell \"Alice Liddell\" online\n";
  Program skype(SKYPE_SIM_PATH, {"--script", QString::fromStdString(script)});
  ASSERT_TRUE(skype.Printed("skype-sim: Skype client at window 0x")) << skype.All();
  ASSERT_TRUE(skype.Printed("= contact alice.liddell added")) << skype.All();

  auto& windows = os::windows();
  // Both message ids come from registration by name, as the Skype discovery protocol uses.
  const uint32_t discover = windows.Register("SkypeControlAPIDiscover");
  const uint32_t attach = windows.Register("SkypeControlAPIAttach");
  os::WindowHandle client = 0;
  uint64_t status = 99;
  std::vector<std::string> texts;
  // The attach message carries the client's window and a status, where 0 is expected. Copy data is
  // taken only from that client, and each text is cut at its first NUL.
  const os::WindowHandle own = windows.Create([&](const os::Message& m) -> uint64_t {
    if (m.id == attach) {
      client = m.wparam;
      status = m.lparam;
      return 1;
    }
    if (m.id == os::kWmCopyData && m.copy != nullptr && m.wparam == client) {
      std::string text(reinterpret_cast<const char*>(m.copy->bytes.data()), m.copy->bytes.size());
      texts.push_back(text.substr(0, text.find('\0')));
      return 1;
    }
    return 0;
  });
  ASSERT_NE(own, 0u);
  auto command = [&](const std::string& text) {
    // Sends the text with its terminating NUL, hence size() + 1.
    return windows.SendCopyData(client, own, 0, {reinterpret_cast<const uint8_t*>(text.c_str()), text.size() + 1});
  };

  windows.Send(os::kBroadcast, discover, own, 0);
  ASSERT_TRUE(PumpUntil([&] { return client != 0; }));
  EXPECT_EQ(status, 0u);
  // The answer arrives before the send returns.
  EXPECT_EQ(command("PROTOCOL 2"), 1u);
  EXPECT_EQ(texts, std::vector<std::string>{"PROTOCOL 2"});
  EXPECT_EQ(command("GET CURRENTUSERHANDLE"), 1u);
  EXPECT_EQ(texts.back(), "CURRENTUSERHANDLE kt6100.test");

  skype.Type("call-in alice.liddell");
  // Calls from the simulator are numbered from 1001.
  ASSERT_TRUE(PumpUntil([&] { return texts.back() == "CALL 1001 STATUS RINGING"; })) << skype.All();
  ASSERT_TRUE(skype.Printed("-> CALL 1001 STATUS RINGING")) << skype.All();
  EXPECT_TRUE(skype.Printed("<- PROTOCOL 2"));
  EXPECT_TRUE(skype.Printed("-> PROTOCOL 2"));
  EXPECT_TRUE(skype.Printed("<- GET CURRENTUSERHANDLE"));

  // A client that hangs holds a command for as long as it hangs.
  skype.Type("hang 1");
  ASSERT_TRUE(skype.Printed("= not answering for 1000 ms"));
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(command("PING"), 1u);
  // "hang 1" holds commands for 1000 ms; the bound of 700 ms leaves room for timing slack.
  EXPECT_GE(clock.elapsed(), 700);
  EXPECT_EQ(texts.back(), "PONG");

  Program second(SKYPE_SIM_PATH, {});
  // A second skype-sim on the same session bus refuses to start and exits with 1.
  EXPECT_EQ(second.Finish(), 1);
  EXPECT_NE(second.Errors().find("another skype-sim runs on this session already"), std::string::npos);

  skype.Type("quit");
  EXPECT_EQ(skype.Finish(), 0);
  windows.Destroy(own);
}

TEST_F(Simulators, AScriptThatIsNoScriptIsRefusedBeforeAnythingStarts) {
  const std::string script = dir_ + "/day.txt";
  std::ofstream(script) << "1 offhook\n1 dail 555\n";
  Program base(BASE_SIM_PATH, {"--script", QString::fromStdString(script)});
  EXPECT_EQ(base.Finish(), 2);
  EXPECT_NE(base.Errors().find(script + ":2: a handset cannot 'dail'"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/vhid/base-sim"));
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The backend lives for the whole run of the tests, whose windows, libraries and event pumping
  // go through it.
  os::LinuxBackend backend(argc, argv, false);
  return RUN_ALL_TESTS();
}
