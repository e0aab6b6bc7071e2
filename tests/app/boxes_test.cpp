// Message boxes of the linux backend against other programs on a private
// session bus: on an X server (a flood of refusals, boxes nesting, timers
// while a box is up inside a send, where a box of a hidden owner goes), and
// without a display (the text on standard error, the default answer).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <set>
#include <string>

#include "handset/binding.h"
#include "os/linux_widgets.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/timers.h"
#include "os/ui.h"
#include "os/windows.h"
#include "rudir/rudir.h"
#include "skype/transport.h"
#include "tests/os_linux/support.h"

namespace {

using kt::test::Peer;
using kt::test::PumpUntil;

bool CanShowBoxes() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

std::string Hex(os::WindowHandle window) { return QString::number(window, 16).toStdString(); }

// Counts every box shown and the most up at once, from the application's
// own event filter and a Qt timer of its own (the boxes' loops run both), and
// closes the innermost box whenever `closeNow` says so.
class BoxWatch : public QObject {
 public:
  explicit BoxWatch(std::function<bool(QMessageBox*)> closeNow) : closeNow_(std::move(closeNow)) {
    qApp->installEventFilter(this);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Check(); });
    timer_.start(20);
  }
  ~BoxWatch() override { qApp->removeEventFilter(this); }

  int shown = 0;
  int mostUp = 0;
  QRect lastGeometry;
  qint64 lastShownAt = 0;
  QElapsedTimer clock;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QMessageBox*>(object) != nullptr) {
      ++shown;
      lastShownAt = clock.elapsed();
      mostUp = std::max(mostUp, Up());
    }
    return false;
  }

 private:
  static int Up() {
    int up = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible()) ++up;
    return up;
  }
  void Check() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    lastGeometry = box->geometry();
    if (closeNow_(box)) box->done(QMessageBox::Ok);
  }

  std::function<bool(QMessageBox*)> closeNow_;
  QTimer timer_;

 public:
  void Start() { clock.start(); }
};

class Boxes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanShowBoxes()) GTEST_SKIP() << "needs a display";
  }
};

TEST_F(Boxes, AFloodOfRefusalsShowsOneBox) {
  ResetSkypeTransport();
  ResetRudirModule();
  ResetHandsetBinding();
  int refusals = 0;
  QElapsedTimer sinceLast;
  sinceLast.start();
  const os::WindowHandle main = os::windows().Create([&](const os::Message& m) {
    if (m.id == SkypeLink().attachMessage) {
      ++refusals;
      sinceLast.restart();
    }
    return SkypeWindowHook(m);
  });
  SkypeForgetMessages();
  ASSERT_EQ(SkypeDiscover(main), asDiscovering);

  // Every refusal by broadcast, and some by send, from another program.
  constexpr int kBroadcasts = 10000;
  constexpr int kSends = 100;
  Peer flood({"flood", "SkypeControlAPIAttach", "2", QString::number(kBroadcasts),
              QString::fromStdString(Hex(main)), QString::number(kSends)});
  // Closed once the flood is over and all it sent has been handled.
  BoxWatch watch([&](QMessageBox*) { return !flood.Running() && sinceLast.elapsed() > 1000; });
  watch.Start();
  QElapsedTimer took;
  took.start();
  EXPECT_TRUE(PumpUntil([&] {
    return !flood.Running() && watch.shown > 0 && QApplication::activeModalWidget() == nullptr;
  }, 60000));
  PumpUntil([] { return false; }, 500);
  std::fprintf(stderr, "%d refusals: %d box(es) shown, at most %d up at once, %lld ms\n", refusals, watch.shown,
               watch.mostUp, static_cast<long long>(took.elapsed()));
  EXPECT_EQ(watch.shown, 1);
  EXPECT_EQ(watch.mostUp, 1);
  EXPECT_EQ(refusals, kBroadcasts + kSends);
  EXPECT_EQ(SkypeLink().attachStatus, asRefused);
  // The program still answers.
  EXPECT_EQ(os::windows().Send(main, 0x401, 0, 0), 0u);
  os::windows().Destroy(main);
  ResetSkypeTransport();
}

TEST_F(Boxes, BoxesNestNoDeeperThanSends) {
  const uint32_t message = os::windows().Register("KtBoxTest");
  int boxes = 0;
  const os::WindowHandle window = os::windows().Create([&](const os::Message& m) -> uint64_t {
    if (m.id != message) return 0;
    // A different box each time: none is kept back as already showing.
    os::ui().ShowMessage("box " + std::to_string(++boxes), "KT6100", os::MessageStyle::kOk, false);
    return 1;
  });
  Peer flood({"flood", "KtBoxTest", "0", "100"});
  BoxWatch watch([&](QMessageBox*) { return !flood.Running() && watch.clock.elapsed() - watch.lastShownAt > 500; });
  watch.Start();
  EXPECT_TRUE(PumpUntil([&] {
    return !flood.Running() && watch.shown > 0 && QApplication::activeModalWidget() == nullptr;
  }, 60000));
  EXPECT_EQ(watch.mostUp, os::kMaxSendDepth);
  EXPECT_EQ(watch.shown, os::kMaxSendDepth);
  os::windows().Destroy(window);
}

TEST_F(Boxes, TimersRunWhileABoxIsUpInsideASend) {
  Peer client({"client"});
  const os::WindowHandle peer = client.Window();
  ASSERT_NE(peer, 0u);
  int ticks = 0;
  const os::TimerId tick = os::timers().Start(10, [&] { ++ticks; });
  // The peer answers our copy-data by sending it back; that opens a box
  // while our send still waits.
  const os::WindowHandle window = os::windows().Create([](const os::Message& m) -> uint64_t {
    if (m.id != os::kWmCopyData) return 0;
    os::ui().ShowMessage("inside a send", "KT6100", os::MessageStyle::kOk, false);
    return 1;
  });
  int ticksAtShow = -1;
  int ticksWhileUp = -1;
  BoxWatch watch([&](QMessageBox*) {
    if (ticksAtShow < 0) ticksAtShow = ticks;
    if (watch.clock.elapsed() - watch.lastShownAt < 500) return false;
    ticksWhileUp = ticks - ticksAtShow;
    return true;
  });
  watch.Start();
  const uint8_t text[] = "PING";
  EXPECT_EQ(os::windows().SendCopyData(peer, window, 0, text), 1u);
  os::timers().Kill(tick);
  EXPECT_EQ(watch.shown, 1);
  EXPECT_GE(ticksWhileUp, 10);  // about 40 in those 400 ms
  os::windows().Destroy(window);
}

TEST_F(Boxes, ABoxWhoseOwnerIsNotShownIsCentred) {
  os::FormLayout layout;
  layout.name = "TMainForm";
  layout.caption = "KT6100";
  layout.clientWidth = 263;
  layout.clientHeight = 183;
  layout.border = os::FormBorder::kNone;
  layout.mainWindow = true;
  const os::FormId form = os::ui().CreateForm(layout, {});
  ASSERT_NE(form, 0u);
  const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
  for (const bool owned : {true, false}) {
    SCOPED_TRACE(owned ? "owned by the hidden main window" : "without owner");
    BoxWatch watch([&](QMessageBox*) { return watch.clock.elapsed() - watch.lastShownAt > 200; });
    watch.Start();
    os::ui().ShowMessage("Cannot find SKYPE; please launch and login SKYPE", "KT6100", os::MessageStyle::kError,
                         owned);
    EXPECT_EQ(watch.shown, 1);
    EXPECT_LE(std::abs(watch.lastGeometry.center().x() - centre.x()), 2);
    EXPECT_LE(std::abs(watch.lastGeometry.center().y() - centre.y()), 2);
  }
  os::ui().DestroyForm(form);
}

// ---- without a display ----

// Standard error of this process, caught in a file while `work` runs.
std::string CaptureStderr(const std::function<void()>& work) {
  char path[] = "/tmp/kt6100-stderr-XXXXXX";
  const int file = mkstemp(path);
  const int saved = dup(2);
  dup2(file, 2);
  work();
  dup2(saved, 2);
  close(saved);
  std::string out;
  char buffer[512];
  lseek(file, 0, SEEK_SET);
  for (ssize_t n; (n = read(file, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(file);
  unlink(path);
  return out;
}

TEST(NoDisplay, ABoxWritesItsTextAndTakesTheDefaultAnswer) {
  if (CanShowBoxes()) GTEST_SKIP() << "for the platforms that show nothing";
  struct Case {
    os::MessageStyle style;
    os::MessageAnswer answer;
  };
  const Case cases[] = {
      {os::MessageStyle::kOk, os::MessageAnswer::kOk},
      {os::MessageStyle::kError, os::MessageAnswer::kOk},
      {os::MessageStyle::kYesNo, os::MessageAnswer::kNo},
  };
  for (const Case& c : cases) {
    os::MessageAnswer answer{};
    const std::string err = CaptureStderr([&] { answer = os::ui().ShowMessage("Are you sure?", "KT6100", c.style, true); });
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(err, "KT6100: Are you sure?\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  os::LinuxWidgets backend(argc, argv);
  return RUN_ALL_TESTS();
}
