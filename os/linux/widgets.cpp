#include <QApplication>
#include <QByteArray>
#include <QLoggingCategory>
#include <cstdio>
#include <memory>

#include "os/linux/timers.h"
#include "os/linux/ui.h"
#include "os/linux/windows.h"
#include "os/linux_backend.h"
#include "os/linux_widgets.h"

namespace os {
namespace {

// The platforms Qt would try for the display named, then the offscreen
// one: a display that is named but not there ends in a start without a
// display instead of an abort. Empty where Qt is left to choose: the user
// chose a platform, or no display is named at all.
QByteArray PlatformsToTry(const QByteArray& x11, const QByteArray& wayland) {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || (x11.isEmpty() && wayland.isEmpty())) return {};
  const bool waylandFirst = !wayland.isEmpty() || qgetenv("XDG_SESSION_TYPE") == "wayland";
  return waylandFirst ? "wayland;xcb;offscreen" : "xcb;offscreen";
}

// Which display failed, in the words of the variables that named it.
void SayNoDisplay(const QByteArray& x11, const QByteArray& wayland) {
  QByteArray named;
  if (!wayland.isEmpty()) named += "WAYLAND_DISPLAY=" + wayland;
  if (!x11.isEmpty()) named += (named.isEmpty() ? "" : ", ") + QByteArray("DISPLAY=") + x11;
  const QByteArray program = QCoreApplication::applicationName().toLocal8Bit();
  std::fprintf(stderr, "%s: cannot open the display (%s); running without one, messages come here\n",
               program.constData(), named.constData());
  std::fflush(stderr);
}

}  // namespace

struct LinuxWidgets::Impl {
  // Made first and gone last, as the backend's services live on its thread.
  std::unique_ptr<QApplication> app;
  std::unique_ptr<LinuxBackend> backend;
  std::unique_ptr<lnx::LinuxUi> ui;
};

LinuxWidgets::LinuxWidgets(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  if (QCoreApplication::instance() == nullptr) {
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray platforms = PlatformsToTry(x11, wayland);
    if (!platforms.isEmpty()) {
      qputenv("QT_QPA_PLATFORM", platforms);
      // Qt's account of each platform it could not load would only puzzle:
      // the one line below says what happened.
      QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.plugin=false"));
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && x11.isEmpty() && wayland.isEmpty()) {
      // Without a display the widgets still work, unseen.
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    impl_->app = std::make_unique<QApplication>(argc, argv);
    if (!platforms.isEmpty()) {
      QLoggingCategory::setFilterRules(QString());
      // The programs this one starts choose their platform for themselves.
      qunsetenv("QT_QPA_PLATFORM");
      if (QGuiApplication::platformName() == QLatin1String("offscreen")) SayNoDisplay(x11, wayland);
    }
  }
  impl_->backend = std::make_unique<LinuxBackend>(argc, argv, true);
  // The boxes share the loop's holds and the nesting limit of sends.
  Platform& p = impl_->backend->services;
  impl_->ui = std::make_unique<lnx::LinuxUi>(static_cast<lnx::LinuxTimers&>(*p.timers),
                                             static_cast<lnx::LinuxWindows&>(*p.windows));
  impl_->backend->services.ui = impl_->ui.get();
}

LinuxWidgets::~LinuxWidgets() {
  impl_->backend->services.ui = nullptr;
  impl_->ui.reset();
  impl_->backend.reset();
  impl_->app.reset();
}

Platform& LinuxWidgets::services() { return impl_->backend->services; }

}  // namespace os
