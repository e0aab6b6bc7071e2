// The program on a real X server with a system tray: it starts against the
// Skype model and the base station (the peer, started by the program as
// its Skype client), shows its status line, puts its icon in the tray,
// opens its menu on a right click and the About dialog from it, and ends
// from the menu. Mouse clicks come from xdotool, as a user's would; the
// screen is photographed at each step into KT_SCREENSHOT_DIR.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/program.h"
#include "os/clock.h"
#include "os/linux/ui.h"
#include "os/linux_widgets.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/timers.h"

// Passed to posix_spawnp so every child inherits this process's environment, DISPLAY included.
extern char** environ;

namespace {

// Returns 0 when the spawn fails; callers keep that 0 and skip waiting for it. The argv pointers
// point into args, which outlive the call.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// First top-level widget with the given object name, or null when none exists yet.
QWidget* TopLevel(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

// A label is tried before a line edit of the same name; a null window or no match gives an empty
// string.
std::string Text(QWidget* window, const char* component) {
  if (window == nullptr) return {};
  if (auto* label = window->findChild<QLabel*>(component)) return label->text().toStdString();
  if (auto* edit = window->findChild<QLineEdit*>(component)) return edit->text().toStdString();
  return {};
}

std::string Num(int v) { return std::to_string(v); }

// A state machine the test drives every 100 ms from inside the program's own loop: it waits for
// the started program, right-clicks the tray, opens About from the menu, right-clicks again and
// clicks Exit, recording what it saw for the test body.
class Script {
 public:
  enum Step { kWaitReady, kWaitMenu, kWaitAbout, kWaitExitMenu, kExiting, kFailed };

  explicit Script(std::string shots) : shots_(std::move(shots)) {}

  void Tick() {
    if (step_ == kExiting || step_ == kFailed) return;
    // No box is expected on this road; one would wait for a user forever.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      return Fail("message box: " + box->text().toStdString());
    // start_ is set once when the Script is built, so the 60 s covers the whole run, not each
    // step; unsigned subtraction stays right across a tick-count wrap.
    if (os::clock().TickCount() - start_ > kDeadlineMs) return Fail("step " + Num(step_) + " timed out");
    switch (step_) {
      case kWaitReady: return WaitReady();
      case kWaitMenu: return WaitMenu(false);
      case kWaitAbout: return WaitAbout();
      case kWaitExitMenu: return WaitMenu(true);
      default: return;
    }
  }

  Step step() const { return step_; }
  const std::string& failure() const { return failure_; }
  std::string statusLine;
  std::vector<std::string> menuCaptions;
  bool autoawayChecked = false;
  bool statusFits = false;
  std::string aboutStatus;
  int trayImage = -1;

 private:
  static constexpr uint32_t kDeadlineMs = 60000;

  // Closing any popup or modal box lets the program's loop end, and the loop is told to quit with
  // 1.
  void Fail(const std::string& why) {
    failure_ = why;
    step_ = kFailed;
    Shot("failure.png");
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    os::loop().Quit(1);
  }

  // Pending events are processed first so the latest paints are on screen; without a primary
  // screen no picture is taken.
  void Shot(const std::string& name) {
    QCoreApplication::processEvents();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) screen->grabWindow(0).save(QString::fromStdString(shots_ + "/" + name), "PNG");
  }

  // xdotool runs asynchronously; its pid is kept so the destructor can reap it. Button 3 is the
  // right button, 1 the left.
  void Click(QPoint at, int button) {
    clicks_.push_back(Spawn({"xdotool", "mousemove", Num(at.x()), Num(at.y()), "click", Num(button)}));
  }

  // A null point stands for not ready: no tray icon, a hidden one, or one not yet placed.
  QPoint TrayCentre() {
    auto& ui = static_cast<os::lnx::LinuxUi&>(os::ui());
    QSystemTrayIcon* tray = ui.TrayIcon();
    if (tray == nullptr || !tray->isVisible()) return {};
    const QRect where = tray->geometry();
    return where.isEmpty() ? QPoint() : where.center();
  }

  // Ready means the main window has hidden again, the About form exists and already reports a
  // connection, and the tray icon has a place to click.
  void WaitReady() {
    QWidget* main = TopLevel("TMainForm");
    QWidget* about = TopLevel("TaboutForm");
    const QPoint tray = TrayCentre();
    if (main == nullptr || main->isVisible() || about == nullptr || tray.isNull()) return;
    if (Text(about, "Label3") != "KT6100 connected") return;
    statusLine = Text(main, "Status");
    if (auto* edit = main->findChild<QLineEdit*>("Status"))
      statusFits = QFontMetrics(edit->font()).horizontalAdvance(edit->text()) <= edit->width();
    trayImage = static_cast<os::lnx::LinuxUi&>(os::ui()).TrayImage();
    Shot("2-tray.png");
    Click(tray, 3);
    step_ = kWaitMenu;
  }

  // Only a visible popup menu with exactly three actions is taken; action 1 is About, action 2
  // Exit. Captions are recorded only on the first visit.
  void WaitMenu(bool forExit) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || !menu->isVisible() || menu->actions().size() != 3) return;
    QAction* target = menu->actions()[forExit ? 2 : 1];
    if (!forExit) {
      for (QAction* a : menu->actions()) menuCaptions.push_back(a->text().toStdString());
      autoawayChecked = menu->actions()[0]->isChecked();
      Shot("3-menu.png");
    }
    // actionGeometry is in the menu's coordinates; xdotool needs screen coordinates.
    Click(menu->mapToGlobal(menu->actionGeometry(target).center()), 1);
    step_ = forExit ? kExiting : kWaitAbout;
  }

  // Waits for the About form to be visible for three ticks before reading and photographing it.
  void WaitAbout() {
    QWidget* about = TopLevel("TaboutForm");
    if (about == nullptr || !about->isVisible()) return;
    // One more round, so that the window manager-less server has it drawn.
    if (++aboutRounds_ < 3) return;
    aboutStatus = Text(about, "Label3");
    Shot("4-about.png");
    const QPoint tray = TrayCentre();
    // Without a tray icon there is nothing to right-click for the Exit menu.
    if (tray.isNull()) return Fail("the tray icon went away");
    Click(tray, 3);
    step_ = kWaitExitMenu;
  }

  std::string shots_;
  Step step_ = kWaitReady;
  uint32_t start_ = os::clock().TickCount();
  int aboutRounds_ = 0;
  std::string failure_;
  std::vector<pid_t> clicks_;

 public:
  // Waits for each spawned click so no xdotool process is left behind as a zombie.
  ~Script() {
    for (pid_t pid : clicks_)
      if (pid != 0) waitpid(pid, nullptr, 0);
  }
};

TEST(ProgramOnX, TrayMenuAndAboutAgainstTheSkypeModel) {
  const char* display = std::getenv("DISPLAY");
  const char* shotsDir = std::getenv("KT_SCREENSHOT_DIR");
  if (display == nullptr || *display == 0 || shotsDir == nullptr) GTEST_SKIP() << "needs DISPLAY and KT_SCREENSHOT_DIR";
  const std::string shots = shotsDir;

  // Static, because QApplication requires argc and argv to stay valid for its whole life.
  static char name[] = "kt6100";
  static char* argv[] = {name, nullptr};
  static int argc = 1;
  os::LinuxWidgets backend(argc, argv);
  ASSERT_NE(os::Current().ui, nullptr);
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

  // The start-up holds this thread: it is photographed from another process.
  const pid_t startupShot =
      Spawn({"/bin/sh", "-c", "sleep 2.4; exec \"$0\" \"$1\"", KT_GRAB_PATH, shots + "/1-startup.png"});
  Script script(shots);
  // Started before ProgramEntry so Tick runs inside the program's loop; ProgramEntry returns when
  // Exit is clicked or Fail quits the loop.
  const os::TimerId timer = os::timers().Start(100, [&script] { script.Tick(); });
  const int result = ProgramEntry();
  os::timers().Kill(timer);
  int grabStatus = -1;
  // If the grab was never spawned, grabStatus stays -1 and the last expectation fails.
  if (startupShot != 0) waitpid(startupShot, &grabStatus, 0);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(App().exitReason, erNone);
  EXPECT_EQ(script.step(), Script::kExiting) << script.failure();
  EXPECT_EQ(script.statusLine, " SKYPE initialized successfully                   ");
  EXPECT_TRUE(script.statusFits);
  EXPECT_EQ(script.trayImage, 1);  // system 5.0, base station connected
  EXPECT_EQ(script.menuCaptions, (std::vector<std::string>{"Autoaway off", "About", "Exit"}));
  EXPECT_TRUE(script.autoawayChecked);
  EXPECT_EQ(script.aboutStatus, "KT6100 connected");
  EXPECT_TRUE(WIFEXITED(grabStatus) && WEXITSTATUS(grabStatus) == 0);
}

}  // namespace
