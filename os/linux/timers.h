// Thread timers of the linux backend: Qt timers on the GUI thread.
//
// While a window-message send waits for its answer, the process dispatches
// the messages sent to its own windows and nothing else. The send holds the
// timers meanwhile: a timer that falls due then is held back and delivered
// once from the loop after the outermost send has returned.
//
// The loop's own dispatch (a "sleep, then dispatch" wait) runs every timer
// that is due, also one whose callback is the one waiting: window timers
// behave so, and the base-station library's tick relies on it. Qt does not
// deliver a timer again while its event is being handled, so the loop fires
// such a timer itself (FireWaiting).
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "os/timers.h"

namespace os::lnx {

class LinuxTimers final : public QObject, public Timers {
 public:
  LinuxTimers() = default;
  ~LinuxTimers() override;

  TimerId Start(uint32_t intervalMs, std::function<void()> proc) override;
  void Kill(TimerId id) override;

  // A waiting send holds the timers; holds nest.
  void Hold() { ++holds_; }
  void Release();

  // The loop's own dispatch runs timers even inside a send (a "sleep, then
  // dispatch" wait in a message handler): it lifts the holds for the length
  // of one dispatch and delivers what was held back.
  int Lift();
  void Restore(int holds) { holds_ = holds; }
  // Fires each timer whose callback is running further up the stack and
  // whose period has passed since it last fired.
  void FireWaiting();

  // Runs work that the loop found to do (a device became readable) now,
  // or, while a send holds the timers, once the outermost send returns.
  void RunOrHold(std::function<void()> work);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Entry {
    int qtId;
    std::function<void()> proc;
    int64_t intervalMs = 0;
    int64_t firedMs = 0;  // when it last fired
    int running = 0;      // its callbacks on the stack
  };
  void Fire(TimerId id);
  void DeliverHeld();

  std::map<TimerId, Entry> timers_;
  std::map<int, TimerId> byQtId_;
  std::vector<TimerId> held_;  // in the order they fell due
  std::vector<std::function<void()>> heldWork_;
  int holds_ = 0;
  bool deliveryPosted_ = false;
  TimerId nextId_ = 1;
};

}  // namespace os::lnx
