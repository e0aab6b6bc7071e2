/*
 * Builds the Linux backend's services in one Impl and installs their addresses as the current
 * services. A QCoreApplication is made only when none exists yet; asking for widgets without one
 * aborts. Hid and processes are wired to a shared descriptor watcher and to the timers' RunOrHold.
 * Loop and windows are made after the timers, and power after windows. The destructor tears
 * everything down in reverse order, with the application last.
 */
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "os/linux/audio.h"
#include "os/linux/clock.h"
#include "os/linux/fd_watcher.h"
#include "os/linux/hid.h"
#include "os/linux/libraries.h"
#include "os/linux/loop.h"
#include "os/linux/notifications.h"
#include "os/linux/power.h"
#include "os/linux/processes.h"
#include "os/linux/settings.h"
#include "os/linux/system.h"
#include "os/linux/tcp.h"
#include "os/linux/timers.h"
#include "os/linux/windows.h"
#include "os/linux_backend.h"

namespace os {

struct LinuxBackend::Impl {
  // Made first and gone last: every other service lives on its thread.
  std::unique_ptr<QCoreApplication> app;
  lnx::LinuxClock clock;
  lnx::LinuxHid hid;
  lnx::LinuxSystem system;
  lnx::LinuxProcesses processes;
  lnx::LinuxSettings settings;
  lnx::LinuxLibraries libraries;
  lnx::LinuxAudio audio;
  lnx::LinuxTcp tcp;
  std::unique_ptr<lnx::QtFdWatcher> watcher;
  std::unique_ptr<lnx::LinuxTimers> timers;
  std::unique_ptr<lnx::LinuxLoop> loop;
  std::unique_ptr<lnx::LinuxWindows> windows;
  std::unique_ptr<lnx::LinuxPower> power;
  std::unique_ptr<lnx::LinuxNotifications> notifications;
};

LinuxBackend::LinuxBackend(int& argc, char** argv, bool widgets) : impl_(std::make_unique<Impl>()) {
  if (QCoreApplication::instance() == nullptr) {
    if (widgets) {
      std::fputs("kt_os: a program with windows makes its backend with os::LinuxWidgets\n", stderr);
      std::abort();
    }
    impl_->app = std::make_unique<QCoreApplication>(argc, argv);
  }
  impl_->watcher = std::make_unique<lnx::QtFdWatcher>();
  impl_->timers = std::make_unique<lnx::LinuxTimers>();
  // A child's end and station input wait alike for a send to return.
  impl_->processes.SetWatcher(impl_->watcher.get(), [timers = impl_->timers.get()](std::function<void()> work) {
    timers->RunOrHold(std::move(work));
  });
  impl_->hid.UseLoop(impl_->watcher.get(),
                     [timers = impl_->timers.get()](std::function<void()> work) { timers->RunOrHold(std::move(work)); });
  // Loop and windows keep a reference to the timers, and power one to windows, so each is made
  // only after what it refers to.
  impl_->loop = std::make_unique<lnx::LinuxLoop>(*impl_->timers);
  impl_->windows = std::make_unique<lnx::LinuxWindows>(*impl_->timers);
  impl_->power = std::make_unique<lnx::LinuxPower>(*impl_->windows);
  impl_->notifications = std::make_unique<lnx::LinuxNotifications>();

  services.loop = impl_->loop.get();
  services.clock = &impl_->clock;
  services.timers = impl_->timers.get();
  services.windows = impl_->windows.get();
  services.power = impl_->power.get();
  services.hid = &impl_->hid;
  services.system = &impl_->system;
  services.processes = &impl_->processes;
  services.settings = &impl_->settings;
  services.libraries = &impl_->libraries;
  services.audio = &impl_->audio;
  services.tcp = &impl_->tcp;
  services.notifications = impl_->notifications.get();
  Install(&services);
}

LinuxBackend::~LinuxBackend() {
  // Uninstalls only while these services are still the current ones, so another backend's
  // installed services stay in place.
  if (Installed() && &Current() == &services) Install(nullptr);
  impl_->notifications.reset();
  impl_->power.reset();
  impl_->windows.reset();
  impl_->loop.reset();
  // Hid and processes drop their watches and defer callbacks here, before the timers and the
  // watcher they point to are reset below.
  impl_->hid.UseLoop(nullptr, nullptr);
  impl_->processes.SetWatcher(nullptr, {});
  impl_->timers.reset();
  impl_->watcher.reset();
  impl_->app.reset();
}

}  // namespace os
