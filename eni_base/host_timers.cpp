#include "eni_base/host_timers.h"

#include <algorithm>
#include <new>

#include "os/clock.h"
#include "os/platform.h"

namespace eni {

size_t HostTimers::IndexOf(uint8_t id) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id == id) return i;
  return entries_.size();
}

uint8_t HostTimers::Set(uint8_t id, uint16_t count) {
  const size_t at = IndexOf(id);
  const bool exists = at != entries_.size();
  if (count == ENI_TIMER_QUERY) return exists ? 1 : 0;
  if (count == ENI_TIMER_CANCEL) {
    if (exists) entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
    return 0;
  }
  const uint32_t remaining = uint32_t{count} * 100;
  if (exists) {
    entries_[at].remaining = remaining;  // a restart keeps its place
    return 0;
  }
  try {
    entries_.push_back(Entry{id, remaining});
  } catch (const std::bad_alloc&) {
    // Not started; the host learns nothing, as for every start.
  }
  return 0;
}

void HostTimers::Account() {
  uint32_t now = os::clock().TickCount();
  if (!started_) {
    started_ = true;
    stepBase_ = now;
    return;
  }
  for (;;) {
    // The clock is read anew after every step: a callback may have let a
    // nested run account the same time already.
    const uint32_t elapsed = now - stepBase_;
    if (elapsed >= 0x80000000u) {
      // The clock went back (no forward gap is that long): start again from now.
      stepBase_ = now;
      return;
    }
    if (elapsed < kStepMs) return;
    stepBase_ += kStepMs;
    Step();
    now = os::clock().TickCount();
  }
}

uint32_t HostTimers::MsToNextWork() const {
  if (!started_) return kStepMs;
  uint32_t steps = kStepsPerTick - stepCounter_;
  // An entry expires on the step after its time fell below one step.
  for (const Entry& e : entries_) steps = std::min(steps, e.remaining / kStepMs + 1);
  const auto left = static_cast<int32_t>(stepBase_ + steps * kStepMs - os::clock().TickCount());
  return left > 0 ? static_cast<uint32_t>(left) : 1;
}

void HostTimers::Step() {
  if (++stepCounter_ >= kStepsPerTick) {
    stepCounter_ = 0;
    if (!inTick_ && callbacks_.ENI_Tick != nullptr) {
      inTick_ = true;
      callbacks_.ENI_Tick();
      inTick_ = false;
    }
  }
  // Newest first. Entries behind one that expires wait for the next step.
  for (size_t i = entries_.size(); i-- > 0;) {
    Entry& e = entries_[i];
    if (e.remaining >= kStepMs) {
      e.remaining -= kStepMs;
      continue;
    }
    if (inExpiry_) continue;  // an expiry further up the stack is still running
    const uint8_t id = static_cast<uint8_t>(e.id);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
    if (callbacks_.ENI_TimerExpiry != nullptr) {
      inExpiry_ = true;
      callbacks_.ENI_TimerExpiry(id);
      inExpiry_ = false;
    }
    break;
  }
}

}  // namespace eni
