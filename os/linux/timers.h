// Thread timers of the linux backend: Qt timers on the GUI thread.
//
// While a window-message send waits for its answer, the process dispatches
// the messages sent to its own windows and nothing else. The send holds the
// timers meanwhile: a timer that falls due then is held back and delivered
// once from the loop after the outermost send has returned.
#pragma once

#include <QObject>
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

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Entry {
    int qtId;
    std::function<void()> proc;
  };
  void Fire(TimerId id);
  void DeliverHeld();

  std::map<TimerId, Entry> timers_;
  std::map<int, TimerId> byQtId_;
  std::vector<TimerId> held_;  // in the order they fell due
  int holds_ = 0;
  bool deliveryPosted_ = false;
  TimerId nextId_ = 1;
};

}  // namespace os::lnx
