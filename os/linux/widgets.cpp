#include <QApplication>
#include <memory>

#include "os/linux/timers.h"
#include "os/linux/ui.h"
#include "os/linux/windows.h"
#include "os/linux_backend.h"
#include "os/linux_widgets.h"

namespace os {

struct LinuxWidgets::Impl {
  // Made first and gone last, as the backend's services live on its thread.
  std::unique_ptr<QApplication> app;
  std::unique_ptr<LinuxBackend> backend;
  std::unique_ptr<lnx::LinuxUi> ui;
};

LinuxWidgets::LinuxWidgets(int& argc, char** argv) : impl_(std::make_unique<Impl>()) {
  if (QCoreApplication::instance() == nullptr) {
    // Without a display the widgets still work, unseen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    impl_->app = std::make_unique<QApplication>(argc, argv);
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
