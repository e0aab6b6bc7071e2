// Thread timers: periodic callbacks on the loop's thread, as window timers
// behave. A one-shot timer is one that kills itself when it fires.
//
// The loop's dispatch (PumpOnce) runs every timer that is due, also one
// whose callback is the one waiting further up the stack: it is called
// again inside that wait, once per period. A window-message send's own wait
// runs no timer at all. Every backend behaves so.
#pragma once

#include <cstdint>
#include <functional>

namespace os {

using TimerId = uint32_t;  // 0 = none

class Timers {
 public:
  virtual ~Timers() = default;

  // Calls `proc` every `intervalMs` milliseconds (at least 1) from the loop,
  // until killed. Returns 0 when no timer could be made.
  virtual TimerId Start(uint32_t intervalMs, std::function<void()> proc) = 0;

  // Stops the timer; unknown and zero ids are ignored. A timer may kill
  // itself, or any other, from inside its own callback.
  virtual void Kill(TimerId id) = 0;
};

}  // namespace os
