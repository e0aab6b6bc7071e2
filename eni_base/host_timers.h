// The host's time service on the 10 ms driver timer: a 100 ms tick and
// one-shot timers counted in 100 ms, stepped in 10 ms steps that follow the
// machine's tick clock even when the driver timer runs late.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eni_base/eni_base.h"

namespace eni {

class HostTimers {
 public:
  static constexpr uint32_t kStepMs = 10;
  static constexpr uint8_t kStepsPerTick = 10;

  // The callbacks must outlive this object (the driver's own copy).
  explicit HostTimers(const EniCallbackTable& callbacks) : callbacks_(callbacks) {}

  // ENI_Timer: cancel (0), query (0xFFFF) or start/restart.
  uint8_t Set(uint8_t id, uint16_t count);
  // Drops every timer without expiring it.
  void Clear() { entries_.clear(); }
  // Runs every 10 ms step that the tick clock has passed since the last call.
  void Account();

  size_t size() const { return entries_.size(); }
  // Milliseconds from now to the next step that has something to do (a tick
  // or an expiry, at most a tick away); the steps between do nothing but
  // count, so Account may skip to it.
  uint32_t MsToNextWork() const;

 private:
  struct Entry {
    uint16_t id;
    uint32_t remaining;  // milliseconds
  };
  void Step();
  // Index of the entry with this id, or entries_.size().
  size_t IndexOf(uint8_t id) const;

  const EniCallbackTable& callbacks_;
  // Oldest first: the newest entry, where walks start, is at the back.
  std::vector<Entry> entries_;
  bool started_ = false;
  uint32_t stepBase_ = 0;
  uint8_t stepCounter_ = 0;
  bool inTick_ = false;
  bool inExpiry_ = false;
};

}  // namespace eni
