// The message loop of the linux backend: the Qt event loop of the GUI thread.
#pragma once

#include <vector>

#include "os/loop.h"

class QEventLoop;

namespace os::lnx {

class LinuxTimers;

class LinuxLoop final : public Loop {
 public:
  explicit LinuxLoop(LinuxTimers& timers) : timers_(timers) {}
  void PumpOnce() override;
  void Sleep(uint32_t ms) override;
  int Run() override;
  void Quit(int code) override;

 private:
  LinuxTimers& timers_;
  std::vector<QEventLoop*> running_;  // innermost last
};

}  // namespace os::lnx
