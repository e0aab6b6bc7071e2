// The fake backend: virtual time, virtual-time timers and an in-memory
// window-message bus, fully deterministic. A test makes one FakePlatform,
// which installs itself and is removed again when it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/power.h"
#include "os/timers.h"
#include "os/windows.h"

namespace os::fake {

class FakeClock : public Clock {
 public:
  uint32_t TickCount() override;
  int64_t UnixNow() override;
  bool UnixToLocal(int64_t unixSeconds, CalendarTime& local) override;

  // Virtual milliseconds since the platform was made; only grows.
  uint64_t now() const { return now_; }
  void Advance(uint64_t ms) { now_ += ms; }

  // The tick count at virtual time 0 (to test its wrap) and the UTC time.
  void SetTickBase(uint32_t tick) { tickBase_ = tick; }
  void SetUnixNow(int64_t seconds);
  // The machine's zone: local = UTC + offset.
  void SetZoneOffsetMinutes(int32_t minutes) { zoneOffsetMinutes_ = minutes; }

 private:
  uint64_t now_ = 0;
  uint32_t tickBase_ = 1000;
  int64_t unixBaseMs_ = 1767225600000;  // 2026-01-01 00:00 UTC at virtual time 0
  int32_t zoneOffsetMinutes_ = 0;
};

class FakeTimers : public Timers {
 public:
  explicit FakeTimers(FakeClock& clock) : clock_(clock) {}
  TimerId Start(uint32_t intervalMs, std::function<void()> proc) override;
  void Kill(TimerId id) override;

  // Fires each timer that is due at the current virtual time once, in the
  // order they fall due, as a message pump would. Returns how many fired.
  int FireDue();
  // The virtual time of the next timer to fall due; false when none runs.
  bool NextDue(uint64_t& due) const;
  size_t count() const { return timers_.size(); }

 private:
  struct Entry {
    uint32_t interval;
    uint64_t due;
    std::function<void()> proc;
  };
  FakeClock& clock_;
  std::map<TimerId, Entry> timers_;
  TimerId nextId_ = 1;
};

class FakeWindows : public WindowMessages {
 public:
  explicit FakeWindows(FakeClock& clock) : clock_(clock) {}
  uint32_t Register(std::string_view name) override;
  WindowHandle Create(WindowProc proc) override;
  void Destroy(WindowHandle window) override;
  uint64_t Send(WindowHandle to, uint32_t message, uint64_t wparam, uint64_t lparam) override;
  uint64_t SendCopyData(WindowHandle to, WindowHandle from, uint64_t data,
                        std::span<const uint8_t> bytes) override;

  // A window that takes its sends but never answers: each send to it costs
  // the full time limit of virtual time and gives 0.
  void SetUnresponsive(WindowHandle window, bool unresponsive);
  // Makes registration fail from now on, as when the system is out of ids.
  void FailRegistration(bool fail) { failRegistration_ = fail; }
  bool Exists(WindowHandle window) const { return windows_.count(window) != 0; }
  // The deepest nesting of sends seen so far.
  int deepestNesting() const { return deepest_; }

 private:
  struct Window {
    WindowProc proc;
    bool unresponsive = false;
  };
  uint64_t Deliver(WindowHandle to, const Message& message);

  FakeClock& clock_;
  std::map<WindowHandle, Window> windows_;
  std::map<std::string, uint32_t> registered_;
  uint32_t nextWindow_ = 1;
  int depth_ = 0;
  int deepest_ = 0;
  bool failRegistration_ = false;
};

class FakePower : public Power {
 public:
  explicit FakePower(WindowMessages& windows) : windows_(windows) {}
  void Notify(WindowHandle window) override { window_ = window; }
  // Delivers a power notice as the machine would.
  void Inject(uint64_t event);

 private:
  WindowMessages& windows_;
  WindowHandle window_ = 0;
};

class FakeLoop : public Loop {
 public:
  FakeLoop(FakeClock& clock, FakeTimers& timers) : clock_(clock), timers_(timers) {}
  void PumpOnce() override;
  void Sleep(uint32_t ms) override { clock_.Advance(ms); }
  // Runs virtual time from timer to timer until Quit, or until nothing is
  // left to run or kRunLimitMs have passed (then gives kRunStalled).
  int Run() override;
  void Quit(int code) override;

  // Work to do at a virtual time, as a peer's message arriving then.
  void At(uint64_t when, std::function<void()> work);
  // Runs virtual time forward by `ms`, dispatching everything that falls
  // due on the way at its own time.
  void RunFor(uint64_t ms);
  // Like RunFor, until `done` holds (checked after each dispatch) or `ms`
  // has passed; returns whether `done` held.
  bool RunUntil(const std::function<bool()>& done, uint64_t ms);

  static constexpr uint64_t kRunLimitMs = 24ull * 3600 * 1000;
  static constexpr int kRunStalled = -1;

 private:
  bool NextEvent(uint64_t& when) const;
  int RunPosted();

  FakeClock& clock_;
  FakeTimers& timers_;
  std::multimap<uint64_t, std::function<void()>> posted_;
  bool quit_ = false;
  int quitCode_ = 0;
};

// One complete fake backend. Services of later areas (HID, processes, ...)
// are plugged into `services` by the tests that need them; the change is
// seen at once, as the installed record is this one.
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeClock clock;
  FakeTimers timers{clock};
  FakeWindows windows{clock};
  FakePower power{windows};
  FakeLoop loop{clock, timers};
  Platform services;
};

}  // namespace os::fake
