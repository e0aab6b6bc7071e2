/*
 * Drives the Qt event loop of the GUI thread, calling the timers' Lift before each pump or run and
 * Restore with its result after.
 */
#include "os/linux/loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "os/linux/timers.h"

namespace os::lnx {

void LinuxLoop::PumpOnce() {
  const int holds = timers_.Lift();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  timers_.FireWaiting();
  timers_.Restore(holds);
}

void LinuxLoop::Sleep(uint32_t ms) { QThread::msleep(ms); }

int LinuxLoop::Run() {
  const int holds = timers_.Lift();
  QEventLoop loop;
  running_.push_back(&loop);
  // Runs nest; each pushes its loop, so Quit exits only the innermost one.
  const int code = loop.exec();
  running_.pop_back();
  timers_.Restore(holds);
  return code;
}

void LinuxLoop::Quit(int code) {
  if (!running_.empty()) running_.back()->exit(code);
}

}  // namespace os::lnx
