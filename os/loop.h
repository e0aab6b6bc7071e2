// The thread's message loop. Every wait of the system is "sleep, then
// dispatch once" through this service, so that a test clock can make long
// waits cost nothing.
#pragma once

#include <cstdint>

namespace os {

class Loop {
 public:
  virtual ~Loop() = default;

  // Dispatches what is pending now (window messages, timers that are due,
  // user input) and returns without waiting.
  virtual void PumpOnce() = 0;

  // Blocks the thread for `ms` milliseconds without dispatching anything.
  virtual void Sleep(uint32_t ms) = 0;

  // Runs the loop until Quit is called; returns Quit's code.
  virtual int Run() = 0;
  virtual void Quit(int code) = 0;
};

}  // namespace os
