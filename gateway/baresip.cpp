#include "gateway/baresip.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

#include "os/clock.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/processes.h"

namespace gateway {
namespace {

constexpr uint32_t kQuitWaitMs = 3000;
// A baresip left from before needs a moment to let its ports go.
constexpr uint32_t kAfterLeftoverMs = 500;

}  // namespace

std::string QuoteWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./:,=+@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool ProcessLauncher::Start(const std::string& commandLine, std::function<void()> ended) {
  Stop();
  os::ProcessId pid = 0;
  pid = os::processes().Spawn(commandLine, [this, alive = alive_, ended = std::move(ended)](os::ProcessId child, int) {
    if (!*alive) return;
    if (child == pid_) pid_ = 0;  // gone: its id may name another process soon
    if (ended) ended();
  });
  pid_ = pid;
  return pid != 0;
}

void ProcessLauncher::Stop() {
  if (pid_ == 0) return;
  if (os::ProcessHandle process = os::processes().Open(pid_, os::ProcessAccess::kTerminate)) {
    os::processes().Terminate(process);
    os::processes().Close(process);
  }
  pid_ = 0;
}

Baresip::Baresip(CtrlClient& ctrl, Launcher& launcher, std::string commandLine,
                 std::function<bool(std::string& error)> prepare)
    : ctrl_(ctrl), launcher_(launcher), commandLine_(std::move(commandLine)), prepare_(std::move(prepare)) {
  ctrl_.onUp = [this] { Connected(); };
  ctrl_.onDown = [this] { Disconnected(); };
}

Baresip::~Baresip() {
  ++run_;  // an end told from now on names no run of this one
  if (os::Installed()) {
    os::timers().Kill(timer_);
    os::timers().Kill(heartbeat_);
  }
  ctrl_.onUp = nullptr;
  ctrl_.onDown = nullptr;
}

void Baresip::Notice(const std::string& line) {
  if (onNotice) onNotice(line);
}

// A baresip that hangs (its message-waiting module can spin for good)
// answers nothing: the client then gives the connection up.
void Baresip::Beat(bool on) {
  os::timers().Kill(heartbeat_);
  heartbeat_ = on ? os::timers().Start(kHeartbeatMs, [this] { ctrl_.Ping(); }) : 0;
}

void Baresip::After(uint32_t ms, void (Baresip::*step)()) {
  os::timers().Kill(timer_);
  timer_ = os::timers().Start(std::max<uint32_t>(ms, 1), [this, step] {
    os::timers().Kill(timer_);
    timer_ = 0;
    (this->*step)();
  });
}

void Baresip::Start() {
  if (state_ == State::kStopped) return;
  os::timers().Kill(timer_);
  timer_ = 0;
  // Whoever answers on the port now is a baresip from before.
  state_ = State::kClearing;
  ctrl_.Connect();
}

void Baresip::Connected() {
  switch (state_) {
    case State::kClearing:
      Notice("a baresip from before holds port " + std::to_string(ctrl_.port()) + ": it is asked to quit");
      state_ = State::kQuitting;
      ctrl_.Send({{"quit", "", {}}});
      return;
    case State::kStarting:
      state_ = State::kUp;
      startTick_ = os::clock().TickCount();
      Beat(true);
      Notice("baresip is up");
      if (onUp) onUp();
      return;
    default:
      return;
  }
}

void Baresip::Disconnected() {
  switch (state_) {
    case State::kClearing: return Launch();
    case State::kQuitting: return After(kAfterLeftoverMs, &Baresip::Launch);
    case State::kStarting:
      // Not listening yet: try again, for a while.
      if (os::clock().TickCount() - startTick_ < kStartLimitMs) return After(kConnectEveryMs, &Baresip::Look);
      Notice("baresip did not open its control port");
      launcher_.Stop();
      return Restart();
    case State::kUp:
      Notice("baresip's control port closed");
      if (onDown) onDown();
      launcher_.Stop();
      return Restart();
    default:
      return;
  }
}

void Baresip::Launch() {
  if (state_ == State::kStopped) return;
  std::string error;
  if (!prepare_(error)) {
    Notice(error);
    return Restart();
  }
  const uint64_t run = ++run_;
  Notice("starting " + commandLine_);
  if (!launcher_.Start(commandLine_, [this, run] { Ended(run); })) {
    Notice("cannot start " + commandLine_);
    return Restart();
  }
  state_ = State::kStarting;
  startTick_ = os::clock().TickCount();
  // The first look at the port comes after baresip had a moment.
  After(kConnectEveryMs, &Baresip::Look);
}

void Baresip::Look() { ctrl_.Connect(); }

void Baresip::Ended(uint64_t run) {
  if (run != run_) return;
  if (state_ == State::kStarting) {
    Notice("baresip ended as it started");
    ctrl_.Disconnect();
    return Restart();
  }
  if (state_ == State::kUp) {
    Notice("baresip ended");
    ctrl_.Disconnect();
    if (onDown) onDown();
    return Restart();
  }
}

void Baresip::Restart() {
  Beat(false);
  if (state_ == State::kStopped) return;
  const bool steady = state_ == State::kUp && os::clock().TickCount() - startTick_ >= kSteadyMs;
  if (steady) backoffMs_ = 0;
  else backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kMaxBackoffMs);
  state_ = State::kWaiting;
  Notice("starting it again in " + std::to_string(backoffMs_) + " ms");
  After(backoffMs_, &Baresip::Start);
}

void Baresip::Stop() {
  const bool wasUp = state_ == State::kUp;
  state_ = State::kStopped;
  Beat(false);
  os::timers().Kill(timer_);
  timer_ = 0;
  if (wasUp && ctrl_.up()) {
    ctrl_.Send({{"quit", "", {}}});
    const uint32_t start = os::clock().TickCount();
    while (ctrl_.up() && os::clock().TickCount() - start < kQuitWaitMs) {
      os::loop().PumpOnce();
      os::loop().Sleep(10);
    }
  }
  launcher_.Stop();
  ctrl_.Disconnect();
}

}  // namespace gateway
