/*
 * Runs callbacks on Qt timers, mapping its own TimerIds to Qt timer ids both ways. While holds_ is
 * above zero, timer firings and RunOrHold work are queued instead of run; Release posts one
 * delivery to the loop when the last hold goes, and Lift drops every hold and delivers at once.
 * FireWaiting fires timers whose callback is still running and whose interval has passed since it
 * began.
 */
#include "os/linux/timers.h"

#include <QTimerEvent>
#include <algorithm>
#include <chrono>

namespace os::lnx {
namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

LinuxTimers::~LinuxTimers() {
  for (const auto& [id, entry] : timers_) killTimer(entry.qtId);
}

TimerId LinuxTimers::Start(uint32_t intervalMs, std::function<void()> proc) {
  if (!proc) return 0;
  // The interval is kept within 1 to the largest int, so 0 becomes 1 ms and 0xFFFFFFFF becomes
  // 2147483647 ms.
  const int interval = static_cast<int>(std::clamp<uint32_t>(intervalMs, 1, 0x7FFFFFFF));
  const int qtId = startTimer(interval, Qt::PreciseTimer);
  if (qtId == 0) return 0;
  while (nextId_ == 0 || timers_.count(nextId_) != 0) ++nextId_;
  const TimerId id = nextId_++;
  timers_[id] = Entry{qtId, std::move(proc), interval, NowMs(), 0};
  byQtId_[qtId] = id;
  return id;
}

void LinuxTimers::Kill(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  killTimer(it->second.qtId);
  byQtId_.erase(it->second.qtId);
  timers_.erase(it);
  held_.erase(std::remove(held_.begin(), held_.end(), id), held_.end());
}

void LinuxTimers::timerEvent(QTimerEvent* event) {
  auto it = byQtId_.find(event->timerId());
  if (it != byQtId_.end()) Fire(it->second);
}

void LinuxTimers::Fire(TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  if (holds_ > 0) {
    // Periods missed while held collapse into one delivery.
    if (std::find(held_.begin(), held_.end(), id) == held_.end()) held_.push_back(id);
    return;
  }
  // The callback may kill this timer: keep the procedure alive while it runs.
  std::function<void()> proc = it->second.proc;
  // firedMs and running are what FireWaiting tests.
  it->second.firedMs = NowMs();
  ++it->second.running;
  proc();
  // The callback may have killed the timer, erasing its entry, so it is looked up again.
  it = timers_.find(id);
  if (it != timers_.end()) --it->second.running;
}

void LinuxTimers::FireWaiting() {
  if (holds_ > 0) return;
  std::vector<TimerId> due;
  const int64_t now = NowMs();
  for (const auto& [id, entry] : timers_)
    if (entry.running > 0 && now - entry.firedMs >= entry.intervalMs) due.push_back(id);
  for (TimerId id : due) Fire(id);
}

void LinuxTimers::Release() {
  if (holds_ > 0) --holds_;
  // Only one delivery is ever posted; if a hold is taken again before it runs, the held items wait
  // for the next release.
  if (holds_ > 0 || (held_.empty() && heldWork_.empty()) || deliveryPosted_) return;
  // Delivered from the loop, not here: the sender has not returned yet.
  deliveryPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        deliveryPosted_ = false;
        if (holds_ == 0) DeliverHeld();
      },
      Qt::QueuedConnection);
}

int LinuxTimers::Lift() {
  const int holds = holds_;
  holds_ = 0;
  DeliverHeld();
  return holds;
}

void LinuxTimers::DeliverHeld() {
  std::vector<TimerId> due;
  // Swapped out first, so firings that are held again during delivery land in a fresh list.
  due.swap(held_);
  for (TimerId id : due) Fire(id);
  std::vector<std::function<void()>> work;
  work.swap(heldWork_);
  for (auto& w : work) w();
}

void LinuxTimers::RunOrHold(std::function<void()> work) {
  if (holds_ > 0) {
    heldWork_.push_back(std::move(work));
    return;
  }
  work();
}

}  // namespace os::lnx
