/*
 * Polls `done` between single loop pumps and 1 ms sleeps until it holds or the deadline passes; it
 * is checked first, so an already true condition returns true even when `ms` is 0.
 */
#include "tests/os_linux/pump.h"

#include <QDeadlineTimer>

#include "os/loop.h"
#include "os/platform.h"

namespace kt::test {

bool PumpUntil(const std::function<bool()>& done, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    os::loop().PumpOnce();
    os::loop().Sleep(1);
  }
  return true;
}

}  // namespace kt::test
