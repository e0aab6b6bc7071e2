/*
 * Forwards logind's sleep and wake signal to the window given through Notify as a power broadcast
 * message.
 */
#include "os/linux/power.h"

#include <QDBusConnection>

namespace os::lnx {
namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPrepareForSleep = QStringLiteral("PrepareForSleep");

}  // namespace

LinuxPower::LinuxPower(WindowMessages& windows) : windows_(windows) {
  QDBusConnection system = QDBusConnection::systemBus();
  // Without a system bus watching_ stays false and no power message is ever sent.
  if (!system.isConnected()) return;
  watching_ = system.connect(kLogin1, kLogin1Path, kManager, kPrepareForSleep, this,
                             SLOT(OnPrepareForSleep(bool)));
}

LinuxPower::~LinuxPower() {
  // Disconnects only when the constructor's connect succeeded.
  if (watching_)
    QDBusConnection::systemBus().disconnect(kLogin1, kLogin1Path, kManager, kPrepareForSleep, this,
                                            SLOT(OnPrepareForSleep(bool)));
}

void LinuxPower::OnPrepareForSleep(bool suspending) {
  // Window 0 means Notify has not named one, so the signal is dropped.
  if (window_ == 0) return;
  // The signal carries true just before sleep and false after waking.
  windows_.Send(window_, kWmPowerBroadcast, suspending ? kPowerSuspend : kPowerResumeSuspend, 0);
}

}  // namespace os::lnx
