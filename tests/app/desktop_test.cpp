// The program on a desktop session of the test's own (a private session
// bus, no display): its command line, the desktop notices it gives (to a
// notification server of the test's own), and ending it from the command
// line. The notice of a ringing call is drawn into a PNG under
// $KT_SCREENSHOT_DIR as the server received it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/linux/notifications.h"
#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/processes.h"
#include "os/timers.h"
#include "os/vhid_device.h"
#include "sim/base_station.h"
#include "sim/handsets.h"
#include "sim/skype_model.h"
#include "tests/app/notification_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kt_app_test::NotificationServer;

// Runs the loop until `done` holds, at most `ms`.
bool RunUntil(const std::function<bool()>& done, uint32_t ms) {
  if (done()) return true;
  const uint32_t start = os::clock().TickCount();
  bool held = false;
  const os::TimerId check = os::timers().Start(10, [&] {
    held = done();
    if (held || os::clock().TickCount() - start >= ms) os::loop().Quit(0);
  });
  os::loop().Run();
  os::timers().Kill(check);
  return held;
}

void RunFor(uint32_t ms) {
  const uint32_t start = os::clock().TickCount();
  RunUntil([&] { return os::clock().TickCount() - start >= ms; }, ms + 1000);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kt_desktop.XXXXXX";
    dir_ = mkdtemp(pattern);
    fs::create_directory(dir_ / "vhid");
    fs::permissions(dir_ / "vhid", fs::perms::owner_all);
    std::ofstream(dir_ / "registry.ini") << "[HKEY_LOCAL_MACHINE\\software\\skype\\rudir]\nskypepath=/bin/true\n";
    // What every kt6100 of these tests finds.
    setenv("KT6100_VHID_DIR", (dir_ / "vhid").c_str(), 1);
    setenv("KT6100_REGISTRY", (dir_ / "registry.ini").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("KT6100_SYSTEM_VERSION");
  }
  ~Scratch() { fs::remove_all(dir_); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs kt6100 with `args` to its end, without the loop (for what ends at
// once), with `env` ("NAME=value") added to the environment.
Ran RunKt6100(const Scratch& scratch, std::vector<std::string> args, std::vector<std::string> env = {}) {
  std::vector<std::string> words{KT6100_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  const fs::path out = scratch.dir() / "out";
  const fs::path err = scratch.dir() / "err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Ran ran;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) ran.code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&files);
  ran.out = Slurp(out);
  ran.err = Slurp(err);
  return ran;
}

// ---- the command line ----

TEST(CommandLine, OptionsAnswerAtOnceAndUnknownOnesAreRefused) {
  Scratch scratch;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    const char* out;  // expected part of standard output ("" for none at all)
    const char* err;  // expected part of standard error ("" for none at all)
  } const cases[] = {
      {{"--help"}, {}, 0, "usage: kt6100 [--help | --version | --quit]", ""},
      {{"-h"}, {}, 0, "--quit      ask the running kt6100 to end", ""},
      {{"--version"}, {}, 0, "kt6100 3.7.0\n", ""},
      {{"--bogus"}, {}, 2, "", "kt6100: unknown option: --bogus\nusage: kt6100"},
      {{"--quit", "now"}, {}, 2, "", "unknown option: now"},
      {{"start"}, {}, 2, "", "unknown option: start"},
      // Nothing runs here to be asked.
      {{"--quit"}, {}, 1, "", "kt6100: no kt6100 runs on this machine\n"},
      // A version it cannot read ends the program at once, and says why.
      {{}, {"KT6100_SYSTEM_VERSION=5.l"}, 0, "",
       "KT6100_SYSTEM_VERSION=\"5.l\" is not a version: it takes major.minor, such as 5.0 (the default) or 5.1"},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    for (const std::string& e : c.env) name += e + " ";
    SCOPED_TRACE(name);
    const Ran ran = RunKt6100(scratch, c.args, c.env);
    EXPECT_EQ(ran.code, c.code);
    if (*c.out == '\0') EXPECT_EQ(ran.out, "");
    else EXPECT_NE(ran.out.find(c.out), std::string::npos) << ran.out;
    if (*c.err == '\0') EXPECT_EQ(ran.err, "");
    else EXPECT_NE(ran.err.find(c.err), std::string::npos) << ran.err;
  }
}

// ---- the notification service against a server ----

class Notices : public testing::Test {
 protected:
  // The notices as the server logged them.
  bool Logged(const std::string& line, uint32_t ms = 5000) {
    return RunUntil([&] { return std::count(server.log().begin(), server.log().end(), line) != 0; }, ms);
  }
  // Nothing more went out: a marker shown now (the server's notice `id`)
  // is the next thing the server gets, as one connection's messages come
  // in order.
  void ExpectNothingMoreThan(os::lnx::LinuxNotifications& notices, const std::vector<std::string>& sent,
                             os::NoticeId id) {
    notices.Show("marker", "", os::NoticeKind::kMessage);
    const std::string marker = "notify " + std::to_string(id) + " replaces 0: marker|";
    ASSERT_TRUE(Logged(marker));
    std::vector<std::string> expected = sent;
    expected.push_back(marker);
    EXPECT_EQ(server.log(), expected);
  }
  NotificationServer server;
};

TEST_F(Notices, ShownChangedAndTakenBackAsPlainText) {
  ASSERT_TRUE(server.Start());
  os::lnx::LinuxNotifications notices;
  const os::NoticeId call = notices.Show("Incoming call", "Eve <b>&</b> Co", os::NoticeKind::kIncomingCall);
  ASSERT_NE(call, 0u);
  ASSERT_TRUE(Logged("notify 1 replaces 0: Incoming call|Eve &lt;b&gt;&amp;&lt;/b&gt; Co"));
  const NotificationServer::Notice& shown = server.notices()[0];
  EXPECT_EQ(shown.app, "KT6100");
  EXPECT_EQ(shown.hints.value("category").toString(), "call.incoming");
  EXPECT_EQ(shown.timeout, 0);  // up until taken back

  EXPECT_EQ(notices.Show("Incoming call", "Eve", os::NoticeKind::kIncomingCall, call), call);
  ASSERT_TRUE(Logged("notify 1 replaces 1: Incoming call|Eve"));
  notices.Close(call);
  ASSERT_TRUE(Logged("close 1"));

  const os::NoticeId message = notices.Show("KT6100", "Hello", os::NoticeKind::kMessage);
  EXPECT_NE(message, call);
  ASSERT_TRUE(Logged("notify 2 replaces 0: KT6100|Hello"));
  EXPECT_EQ(server.notices()[1].timeout, -1);  // the server's own time
  EXPECT_FALSE(server.notices()[1].hints.contains("category"));
  notices.Close(call);  // already gone: nothing is sent
  ExpectNothingMoreThan(notices,
                        {"notify 1 replaces 0: Incoming call|Eve &lt;b&gt;&amp;&lt;/b&gt; Co",
                         "notify 1 replaces 1: Incoming call|Eve", "close 1", "notify 2 replaces 0: KT6100|Hello"},
                        3);
}

TEST_F(Notices, ChangesBeforeTheServerAnswersWaitForItsAnswer) {
  ASSERT_TRUE(server.Start());
  server.HoldAnswers(true);
  os::lnx::LinuxNotifications notices;
  const os::NoticeId call = notices.Show("Incoming call", "", os::NoticeKind::kIncomingCall);
  ASSERT_TRUE(Logged("notify 1 replaces 0: Incoming call|"));
  // Its server id is not known yet: the change waits for it, and only the
  // last change goes out.
  notices.Show("Incoming call", "alice", os::NoticeKind::kIncomingCall, call);
  notices.Show("Incoming call", "Alice Liddell", os::NoticeKind::kIncomingCall, call);
  ExpectNothingMoreThan(notices, {"notify 1 replaces 0: Incoming call|"}, 2);
  server.HoldAnswers(false);
  server.Answer();
  ASSERT_TRUE(Logged("notify 1 replaces 1: Incoming call|Alice Liddell"));

  // Taken back before it was answered: closed once the answer is in.
  server.HoldAnswers(true);
  const os::NoticeId other = notices.Show("Incoming call", "+15550100", os::NoticeKind::kIncomingCall);
  ASSERT_TRUE(Logged("notify 3 replaces 0: Incoming call|+15550100"));
  notices.Close(other);
  ExpectNothingMoreThan(notices,
                        {"notify 1 replaces 0: Incoming call|", "notify 2 replaces 0: marker|",
                         "notify 1 replaces 1: Incoming call|Alice Liddell",
                         "notify 3 replaces 0: Incoming call|+15550100"},
                        4);
  server.Answer();
  ASSERT_TRUE(Logged("close 3"));
}

TEST_F(Notices, WithoutAServerNothingWaitsAndALaterServerGetsFreshNotices) {
  os::lnx::LinuxNotifications notices;
  const os::NoticeId first = notices.Show("Incoming call", "Bob", os::NoticeKind::kIncomingCall);
  EXPECT_NE(first, 0u);
  RunFor(300);  // the call fails: no one owns the name, and no one is started
  ASSERT_TRUE(server.Start());
  notices.Show("Incoming call", "Bob again", os::NoticeKind::kIncomingCall, first);
  ASSERT_TRUE(Logged("notify 1 replaces 0: Incoming call|Bob again"));
}

// ---- the program ----

// The notice as a desktop would show it, drawn from what the server got.
bool Draw(const NotificationServer::Notice& notice, const fs::path& path) {
  QImage image(420, 120, QImage::Format_RGB32);
  image.fill(QColor(0x30, 0x34, 0x3c));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath bubble;
  bubble.addRoundedRect(QRectF(12, 12, 396, 96), 10, 10);
  painter.fillPath(bubble, QColor(0xf5, 0xf5, 0xf5));
  painter.setBrush(QColor(0x2e, 0x7d, 0x32));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRectF(26, 34, 40, 40));
  painter.setPen(Qt::white);
  QFont glyph(QStringLiteral("Liberation Sans"), 18, QFont::Bold);
  painter.setFont(glyph);
  painter.drawText(QRectF(26, 34, 40, 40), Qt::AlignCenter, QStringLiteral("\u260E"));
  painter.setPen(QColor(0x60, 0x60, 0x60));
  painter.setFont(QFont(QStringLiteral("Liberation Sans"), 9));
  painter.drawText(QRectF(80, 22, 310, 18), Qt::AlignLeft | Qt::AlignVCenter, notice.app);
  painter.setPen(QColor(0x20, 0x20, 0x20));
  painter.setFont(QFont(QStringLiteral("Liberation Sans"), 12, QFont::Bold));
  painter.drawText(QRectF(80, 42, 310, 24), Qt::AlignLeft | Qt::AlignVCenter, notice.summary);
  painter.setFont(QFont(QStringLiteral("Liberation Sans"), 11));
  painter.drawText(QRectF(80, 68, 310, 24), Qt::AlignLeft | Qt::AlignVCenter, notice.body);
  painter.end();
  return image.save(QString::fromStdString(path.string()), "PNG");
}

class Program : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    skype.AddContact("echo123", "Echo Sound Test Service", "ONLINE");
    const auto descriptor = sim::BaseStation::ReportDescriptor();
    device = os::MakeVirtualHidDevice("desktop-base", std::vector<uint8_t>(descriptor.begin(), descriptor.end()));
    device->onFeature = [this](std::span<const uint8_t> report) { station.FromHost(report); };
    station.toHost = [this](std::span<const uint8_t> report) { device->SendInput(report); };
    std::string error;
    ASSERT_TRUE(device->Plug(error)) << error;
  }
  void TearDown() override {
    if (program != 0 && !ended) {
      kill(static_cast<pid_t>(program), SIGKILL);
      RunUntil([this] { return ended; }, 5000);
    }
    device->Unplug();
  }

  // kt6100 with its standard error in a file.
  void Start() {
    const std::string line = "/bin/sh -c 'exec \"$0\" 2>\"$1\"' '" + std::string(KT6100_PATH) + "' '" +
                             (scratch.dir() / "kt6100.err").string() + "'";
    program = os::processes().Spawn(line, [this](os::ProcessId, int status) {
      ended = true;
      endStatus = status;
    });
    ASSERT_NE(program, 0u);
  }
  bool Commanded(const std::string& command) const {
    const std::vector<std::string> commands = skype.Commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  }
  // The call notices up now.
  std::vector<NotificationServer::Notice> CallNotices() const {
    std::vector<NotificationServer::Notice> calls;
    for (const NotificationServer::Notice& n : server.Open())
      if (n.summary == "Incoming call") calls.push_back(n);
    return calls;
  }
  bool CallNoticeSays(const QString& body) const {
    const auto calls = CallNotices();
    return calls.size() == 1 && calls[0].body == body;
  }

  Scratch scratch;
  NotificationServer server;
  sim::SkypeModel skype;
  sim::BaseStation station;
  sim::Handsets handsets{station, 2};
  std::unique_ptr<os::VirtualHidDevice> device;
  os::ProcessId program = 0;
  bool ended = false;
  int endStatus = -1;
};

TEST_F(Program, RingingCallsAreAnnouncedUntilAnsweredOrGoneAndQuitEndsIt) {
  Start();
  ASSERT_TRUE(RunUntil([this] { return ended || (Commanded("SET AUTOAWAY OFF") && handsets[1].hasIdle); }, 30000))
      << Slurp(scratch.dir() / "kt6100.err");
  ASSERT_FALSE(ended);

  // No tray without a display: said once, on standard error and as a notice.
  ASSERT_TRUE(RunUntil([this] { return !server.notices().empty(); }, 5000));
  EXPECT_EQ(server.notices()[0].summary, "KT6100");
  EXPECT_TRUE(server.notices()[0].body.contains("kt6100 --quit")) << server.notices()[0].body.toStdString();

  // A Skype user rings: the notice names her, and goes when a handset answers.
  const int32_t alice = skype.IncomingCall("alice.liddell", "Alice Liddell");
  ASSERT_TRUE(RunUntil([&] { return CallNoticeSays("Alice Liddell"); }, 10000)) << server.log().back();
  EXPECT_EQ(handsets[1].mode, sim::HandsetMode::kRinging);
  EXPECT_EQ(CallNotices()[0].hints.value("category").toString(), "call.incoming");
  const char* shots = std::getenv("KT_SCREENSHOT_DIR");
  if (shots != nullptr && *shots != '\0') {
    fs::create_directories(shots);
    EXPECT_TRUE(Draw(CallNotices()[0], fs::path(shots) / "notification-incoming-call.png"));
  }
  ASSERT_TRUE(handsets.PressTalk(1));
  ASSERT_TRUE(RunUntil([&] { return CallNotices().empty(); }, 10000));
  ASSERT_TRUE(RunUntil([&] { return skype.FindCall(alice)->status == "INPROGRESS"; }, 10000));
  ASSERT_TRUE(handsets.OnHook(1));
  ASSERT_TRUE(RunUntil([&] { return handsets[1].mode == sim::HandsetMode::kIdle; }, 10000));

  // A number rings and gives up: the notice shows the number, then goes.
  const int32_t number = skype.IncomingCall("+15550100");
  ASSERT_TRUE(RunUntil([&] { return CallNoticeSays("+15550100"); }, 10000)) << server.log().back();
  skype.RemoteHangUp(number);
  ASSERT_TRUE(RunUntil([&] { return CallNotices().empty(); }, 10000));
  ASSERT_TRUE(RunUntil([&] { return handsets[1].mode == sim::HandsetMode::kIdle; }, 10000));

  // kt6100 --quit ends it as the menu's Exit does while idle: no question,
  // auto-away back on.
  const Ran quit = RunKt6100(scratch, {"--quit"});
  EXPECT_EQ(quit.code, 0) << quit.err;
  ASSERT_TRUE(RunUntil([this] { return ended; }, 10000));
  EXPECT_TRUE(WIFEXITED(endStatus) && WEXITSTATUS(endStatus) == 0) << endStatus;
  EXPECT_EQ(skype.Commands().back(), "SET AUTOAWAY ON");

  const std::string err = Slurp(scratch.dir() / "kt6100.err");
  EXPECT_EQ(Count(err, "no system tray"), 1u) << err;
  size_t trayNotices = 0;
  for (const NotificationServer::Notice& n : server.notices()) trayNotices += n.summary == "KT6100" ? 1 : 0;
  EXPECT_EQ(trayNotices, 1u);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Drawing the notice needs the GUI application; the backend runs on it.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  os::LinuxBackend backend(argc, argv, false);
  return RUN_ALL_TESTS();
}
