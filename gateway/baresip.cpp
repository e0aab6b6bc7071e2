/*
 * Starts baresip as a child process and keeps it running. ProcessLauncher builds the command line
 * that preloads the guard library and passes the control port through the environment, and Baresip
 * drives a state machine on top of it. Launch runs prepare_, starts the child and polls the
 * control port through the CtrlClient. Connected accepts the port only when the launcher proves
 * the listener is its own child. Any end, lost connection or failed start goes through Restart,
 * which waits a growing backoff before Start runs Launch again; kStopped and kFailed end that
 * cycle for good.
 */
#include "gateway/baresip.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "gateway/guard/proc_sockets.h"
#include "os/clock.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/processes.h"

namespace gateway {
namespace {

// How long Stop lets the loop run for baresip to close its control port after "quit" before the
// process is ended anyway.
constexpr uint32_t kQuitWaitMs = 3000;
constexpr char kInstall[] = "install it with: sudo apt-get install baresip-core";

// True only for a regular file (status follows symlinks) with an execute bit for owner, group or
// others; any error, such as a missing file, gives false.
bool Executable(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  using std::filesystem::perms;
  return !ec && std::filesystem::is_regular_file(status) &&
         (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none;
}

}  // namespace

// Words made only of letters, digits and the listed punctuation pass unchanged; anything else, the
// empty word included, is wrapped in single quotes, with each inner quote written as '\''.
// Example: it's becomes 'it'\''s', and an empty word becomes ''.
std::string QuoteWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./:,=+@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Runnable(const std::string& program, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A name with a slash is checked as a path of its own, without searching PATH, as the shell
  // would run it.
  if (program.find('/') != std::string::npos) {
    if (!fs::exists(program, ec)) {
      why = program + " does not exist: " + kInstall + ", or name another with --baresip";
      return false;
    }
    if (!Executable(program)) {
      why = program + " cannot be run: it is not an executable file";
      return false;
    }
    return true;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::string unusable;
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    // An empty PATH entry, as from a leading, trailing or doubled colon, stands for the current
    // folder.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (Executable(candidate)) return true;
    // Only the first candidate that exists but cannot be run is kept, so the message names the one
    // the shell would meet first.
    if (unusable.empty() && fs::exists(candidate, ec)) unusable = candidate.string();
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  why = unusable.empty() ? program + " is not installed (not found in PATH): " + kInstall
                         : unusable + " cannot be run: it is not an executable file";
  return false;
}

// Any earlier child is ended first, so pid_ names at most one process. The guard path must exist
// and hold no space or colon, since LD_PRELOAD splits library names at those characters.
bool ProcessLauncher::Start(const std::string& commandLine, uint16_t ctrlPort, std::function<void()> ended) {
  Stop();
  // Without its guard the child's control port would take anyone.
  if (guard_.empty() || guard_.find_first_of(" :") != std::string::npos || !std::filesystem::exists(guard_))
    return false;
  // Only the parts built from outside strings are quoted; the command line is appended as given.
  // With an output file, sh receives the file as $0 and this whole line as $@, and redirects both
  // streams before exec.
  std::string line = "/usr/bin/env " + QuoteWord("LD_PRELOAD=" + guard_) +
                     " KT6100_CTRL_PORT=" + std::to_string(ctrlPort) +
                     " KT6100_CTRL_PID=" + std::to_string(guard::CurrentProcess()) +
                     (tlsHost_.empty() ? std::string() : " " + QuoteWord("KT6100_TLS_HOST=" + tlsHost_)) + " " +
                     commandLine;
  // The shell gives way to the child at once (exec), so the child's
  // process is the one started here.
  if (!output_.empty()) line = "/bin/sh -c " + QuoteWord(R"(exec "$@" >"$0" 2>&1)") + " " + QuoteWord(output_) + " " + line;
  os::ProcessId pid = 0;
  // The end callback keeps its own copy of alive_, so it does nothing once the launcher is
  // destroyed; it clears pid_ only when the ended child is still the current one.
  pid = os::processes().Spawn(line, [this, alive = alive_, ended = std::move(ended)](os::ProcessId child, int) {
    if (!*alive) return;
    if (child == pid_) pid_ = 0;  // gone: its id may name another process soon
    if (ended) ended();
  });
  pid_ = pid;
  return pid != 0;
}

void ProcessLauncher::Stop() {
  if (pid_ == 0) return;
  // Opening fails when the process is already gone; pid_ is cleared either way, so a later Stop
  // never targets the same id.
  if (os::ProcessHandle process = os::processes().Open(pid_, os::ProcessAccess::kTerminate)) {
    os::processes().Terminate(process);
    os::processes().Close(process);
  }
  pid_ = 0;
}

uint16_t ProcessLauncher::FreePort() { return guard::FreeLoopbackPort(); }

bool ProcessLauncher::Holds(uint16_t port) {
  if (pid_ == 0) return false;
  const auto pid = static_cast<pid_t>(pid_);
  // Both must hold: the child owns the socket listening on the port, and it has the guard library
  // mapped.
  return guard::HoldsSocket(pid, guard::ListeningInode(port)) && guard::MapsFile(pid, guard_.c_str());
}

Baresip::Baresip(CtrlClient& ctrl, Launcher& launcher, std::string commandLine,
                 std::function<Prepared(std::string& error)> prepare)
    : ctrl_(ctrl), launcher_(launcher), commandLine_(std::move(commandLine)), prepare_(std::move(prepare)) {
  // The client's connection events drive the state machine; the destructor clears them so they
  // never reach a destroyed Baresip.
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

// The callback kills its own timer and clears timer_ before the step, so the step may schedule the
// next one. A delay of 0 becomes 1 ms, so even an immediate restart runs from the loop, not inside
// the caller.
void Baresip::After(uint32_t ms, void (Baresip::*step)()) {
  os::timers().Kill(timer_);
  timer_ = os::timers().Start(std::max<uint32_t>(ms, 1), [this, step] {
    os::timers().Kill(timer_);
    timer_ = 0;
    (this->*step)();
  });
}

void Baresip::Start() {
  if (state_ == State::kStopped || state_ == State::kFailed) return;
  os::timers().Kill(timer_);
  timer_ = 0;
  Launch();
}

void Baresip::Connected() {
  switch (state_) {
    case State::kStarting:
      // A connection made in any state but kStarting is ignored.
      if (!launcher_.Holds(ctrl_.port())) {
        // Someone else listens there: not a word goes to it.
        Notice("port " + std::to_string(ctrl_.port()) +
               " is held by another program, not this gateway's baresip: nothing is said to it");
        ctrl_.Disconnect();
        launcher_.Stop();
        return Restart();
      }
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
    case State::kStarting:
      // Not listening yet: try again, for a while.
      if (os::clock().TickCount() - startTick_ < kStartLimitMs) return After(kConnectEveryMs, &Baresip::Look);
      // Example: a launch at tick 5000 still refused at 15000 has used up kStartLimitMs, so the
      // child is ended and restarted with backoff; unsigned subtraction stays right across tick
      // wraparound.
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
  if (state_ == State::kStopped || state_ == State::kFailed) return;
  std::string error;
  switch (prepare_(error)) {
    case Prepared::kReady: break;
    case Prepared::kLater: Notice(error); return Restart();
    case Prepared::kNever:
      Notice(error);
      Notice("baresip is not started again: start kt6100-sip anew once this is mended");
      state_ = State::kFailed;
      return;
  }
  // run_ is raised before the child starts, so its end callback carries this run's number and ends
  // of older children no longer match in Ended.
  const uint64_t run = ++run_;
  Notice("starting " + commandLine_ + ", its control port 127.0.0.1:" + std::to_string(ctrl_.port()));
  if (!launcher_.Start(commandLine_, ctrl_.port(), [this, run] { Ended(run); })) {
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
  // ctrl_.Disconnect does not tell onDown, so Disconnected never runs for these ends and onDown is
  // told here instead.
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
  if (state_ == State::kStopped || state_ == State::kFailed) return;
  // Example: a run up for kSteadyMs or more restarts after 1 ms; otherwise the wait doubles from
  // kFirstBackoffMs: 1000, 2000, 4000, 8000, 16000, then 30000, since 32000 exceeds kMaxBackoffMs.
  // A kLater from prepare_ doubles it too.
  const bool steady = state_ == State::kUp && os::clock().TickCount() - startTick_ >= kSteadyMs;
  if (steady) backoffMs_ = 0;
  else backoffMs_ = backoffMs_ == 0 ? kFirstBackoffMs : std::min(backoffMs_ * 2, kMaxBackoffMs);
  state_ = State::kWaiting;
  Notice("starting it again in " + std::to_string(backoffMs_) + " ms");
  After(backoffMs_, &Baresip::Start);
}

void Baresip::Stop() {
  // Only a baresip proven to be the child is up, and only it is asked to quit.
  const bool wasUp = state_ == State::kUp;
  // The state changes before the wait, so Disconnected or Ended reached while the loop is pumped
  // find kStopped and start nothing.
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
