/*
 * A deterministic test platform: a clock driven by a millisecond counter, timers, window message
 * delivery, power events and a loop of posted work. Each part reads time from a FakeClock's now(),
 * which moves only when advanced. FakeLoop::RunUntil jumps straight to the next due timer or
 * posted item and runs posted work before timers. FakePlatform installs its services block on
 * construction and removes it on destruction only if that block is still current.
 */
#include "os/fake/fake.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace os::fake {

// ---- clock ----

uint32_t FakeClock::TickCount() { return static_cast<uint32_t>(tickBase_ + now_); }

int64_t FakeClock::UnixNow() {
  const int64_t ms = unixBaseMs_ + static_cast<int64_t>(now_);
  // Floors negative milliseconds, so -1 ms gives -1 s.
  return ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
}

// Sets the base so that UnixNow returns seconds at once and then moves on with now_.
void FakeClock::SetUnixNow(int64_t seconds) { unixBaseMs_ = seconds * 1000 - static_cast<int64_t>(now_); }

bool FakeClock::UnixToLocal(int64_t unixSeconds, CalendarTime& local) {
  // A fixed offset with no daylight saving.
  return UnixToCalendar(unixSeconds + int64_t{zoneOffsetMinutes_} * 60, local);
}

// ---- timers ----

TimerId FakeTimers::Start(uint32_t intervalMs, std::function<void()> proc) {
  if (!proc) return 0;
  // A 0 interval becomes 1 ms, so a timer cannot fire repeatedly without time passing.
  const uint32_t interval = std::max<uint32_t>(intervalMs, 1);
  const TimerId id = nextId_++;
  timers_[id] = Entry{interval, clock_.now() + interval, std::move(proc)};
  return id;
}

void FakeTimers::Kill(TimerId id) { timers_.erase(id); }

bool FakeTimers::NextDue(uint64_t& due) const {
  if (timers_.empty()) return false;
  due = std::numeric_limits<uint64_t>::max();
  for (const auto& [id, entry] : timers_) due = std::min(due, entry.due);
  return true;
}

int FakeTimers::FireDue() {
  const uint64_t now = clock_.now();
  // Each timer that is due fires once per pump; a late timer does not
  // catch up with the periods it missed, as window timers don't.
  std::vector<std::pair<uint64_t, TimerId>> due;
  for (const auto& [id, entry] : timers_)
    if (entry.due <= now) due.emplace_back(entry.due, id);
  // Due timers fire in order of their due time, with the id breaking ties.
  std::sort(due.begin(), due.end());
  int fired = 0;
  for (const auto& [when, id] : due) {
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.due > now) continue;  // killed or restarted meanwhile
    // The next due time counts from the scheduled time but is at least now+1. With interval 10,
    // due 10 and now 35, it becomes max(20, 36) = 36.
    it->second.due = std::max(it->second.due + it->second.interval, now + 1);
    // The callback may kill this timer: keep the procedure alive while it runs.
    std::function<void()> proc = it->second.proc;
    proc();
    ++fired;
  }
  return fired;
}

// ---- window messages ----

uint32_t FakeWindows::Register(std::string_view name) {
  if (name.empty() || failRegistration_) return 0;
  auto [it, added] = registered_.emplace(std::string(name), 0);
  // Each new name gets 0xC000 plus its registration order; a name registered again gets its first
  // id back.
  if (added) it->second = 0xC000 + static_cast<uint32_t>(registered_.size()) - 1;
  return it->second;
}

WindowHandle FakeWindows::Create(WindowProc proc) {
  if (!proc) return 0;
  // One virtual process: pid 1.
  const WindowHandle handle = (WindowHandle{1} << 32) | nextWindow_++;
  windows_[handle] = Window{std::move(proc), false};
  return handle;
}

void FakeWindows::Destroy(WindowHandle window) { windows_.erase(window); }

void FakeWindows::SetUnresponsive(WindowHandle window, bool unresponsive) {
  auto it = windows_.find(window);
  if (it != windows_.end()) it->second.unresponsive = unresponsive;
}

uint64_t FakeWindows::Deliver(WindowHandle to, const Message& message) {
  auto it = windows_.find(to);
  if (it == windows_.end()) return 0;
  if (it->second.unresponsive) {
    clock_.Advance(kSendTimeoutMs);
    return 0;
  }
  // Sends nested kMaxSendDepth deep return 0 without calling the handler; deepest_ records the
  // greatest depth reached.
  if (depth_ >= kMaxSendDepth) return 0;
  ++depth_;
  deepest_ = std::max(deepest_, depth_);
  // The window may destroy itself while it handles the message.
  WindowProc proc = it->second.proc;
  const uint64_t result = proc(message);
  --depth_;
  return result;
}

uint64_t FakeWindows::Send(WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) {
  const Message m{message, wparam, lparam, nullptr};
  if (to != kBroadcast) return Deliver(to, m);
  std::vector<WindowHandle> all;
  // Takes the handles first so that handlers can create or destroy windows during the broadcast.
  for (const auto& [handle, window] : windows_) all.push_back(handle);
  for (WindowHandle handle : all) Deliver(handle, m);
  return 1;
}

uint64_t FakeWindows::SendCopyData(WindowHandle to, WindowHandle from, uint64_t data,
                                   std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxCopyDataBytes || !Exists(from)) return 0;
  // The receiver gets its own copy, as it would across processes.
  const std::vector<uint8_t> block(bytes.begin(), bytes.end());
  const CopyData copy{data, std::span<const uint8_t>(block)};
  return Deliver(to, Message{kWmCopyData, from, 0, &copy});
}

// ---- power ----

void FakePower::Inject(uint64_t event) {
  // Does nothing until a power window has been set.
  if (window_ != 0) windows_.Send(window_, kWmPowerBroadcast, event, 0);
}

// ---- loop ----

void FakeLoop::At(uint64_t when, std::function<void()> work) { posted_.emplace(when, std::move(work)); }

int FakeLoop::RunPosted() {
  int ran = 0;
  // Runs each due item, earliest first; work posted meanwhile runs in the same call if it is
  // already due.
  while (!posted_.empty() && posted_.begin()->first <= clock_.now()) {
    auto work = std::move(posted_.begin()->second);
    posted_.erase(posted_.begin());
    work();
    ++ran;
  }
  return ran;
}

void FakeLoop::PumpOnce() {
  RunPosted();
  timers_.FireDue();
}

void FakeLoop::Quit(int code) {
  quit_ = true;
  quitCode_ = code;
}

bool FakeLoop::NextEvent(uint64_t& when) const {
  bool any = timers_.NextDue(when);
  // The earliest of the next timer and the next posted item.
  if (!posted_.empty() && (!any || posted_.begin()->first < when)) {
    when = posted_.begin()->first;
    any = true;
  }
  return any;
}

bool FakeLoop::RunUntil(const std::function<bool()>& done, uint64_t ms) {
  const uint64_t end = clock_.now() + ms;
  PumpOnce();
  while (!(done && done())) {
    uint64_t when;
    if (!NextEvent(when) || when > end) {
      // With nothing due before end, the clock jumps to end and the result is done's verdict.
      if (clock_.now() < end) clock_.Advance(end - clock_.now());
      return done && done();
    }
    if (when > clock_.now()) clock_.Advance(when - clock_.now());
    PumpOnce();
  }
  return true;
}

void FakeLoop::RunFor(uint64_t ms) { RunUntil(nullptr, ms); }

int FakeLoop::Run() {
  quit_ = false;
  // Returns kRunStalled if Quit is not called within kRunLimitMs of simulated time.
  if (RunUntil([this] { return quit_; }, kRunLimitMs)) return quitCode_;
  return kRunStalled;
}

// ---- the platform ----

FakePlatform::FakePlatform() {
  services.loop = &loop;
  services.clock = &clock;
  services.timers = &timers;
  services.windows = &windows;
  services.power = &power;
  Install(&services);
}

FakePlatform::~FakePlatform() {
  if (Installed() && &Current() == &services) Install(nullptr);
}

}  // namespace os::fake
