// baresip as the gateway's child: started with the configuration the
// gateway writes, reached on its control port, and started again when it
// ends or stops answering.
//
// The control port takes any program of the machine, so the gateway
// speaks only to a listener proven to be its own child's (the launcher
// tells), and never sends a word to another: a listener that is not the
// child's is left at once. A guard preloaded into the child admits no
// other client (gateway/guard/). While baresip keeps ending soon after its
// start, it is started again later and later (up to kMaxBackoffMs), so that
// a configuration it cannot run with does not keep the machine busy; what
// cannot start at all (no baresip installed) is not tried again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gateway/ctrl_client.h"
#include "os/timers.h"

namespace gateway {

// Starting baresip's process and learning of its end.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the command line without waiting for it, with its control
  // port on 127.0.0.1:ctrlPort guarded for this process; false when it
  // could not start. `ended` is told once the process has ended, where the
  // platform tells.
  virtual bool Start(const std::string& commandLine, uint16_t ctrlPort, std::function<void()> ended) = 0;
  // Ends the process started last, where the platform can name it.
  virtual void Stop() = 0;
  // A port of 127.0.0.1 that nobody uses now; 0 when none can be had.
  virtual uint16_t FreePort() = 0;
  // The name that a TLS server's certificate must bear, from the next
  // start on (the account's domain); empty: any name the authorities sign.
  virtual void SetTlsHost(const std::string& /*host*/) {}
  // Whether the socket listening on 127.0.0.1:port belongs to the process
  // started last, and that process carries its guard.
  virtual bool Holds(uint16_t port) = 0;
};

// The platform's processes: os::processes(), with the guard library
// `guard` preloaded into the child. The child's own output goes into the
// file `output` (it tells the numbers it calls and the tones it sends, so
// it stays off the gateway's output); empty: the gateway's output.
class ProcessLauncher final : public Launcher {
 public:
  ProcessLauncher(std::string guard, std::string output) : guard_(std::move(guard)), output_(std::move(output)) {}
  ~ProcessLauncher() override { *alive_ = false; }
  bool Start(const std::string& commandLine, uint16_t ctrlPort, std::function<void()> ended) override;
  void Stop() override;
  uint16_t FreePort() override;
  bool Holds(uint16_t port) override;
  void SetTlsHost(const std::string& host) override { tlsHost_ = host; }

 private:
  const std::string guard_;
  const std::string output_;
  std::string tlsHost_;
  uint32_t pid_ = 0;  // the child while it runs
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Whether the command's program can be run, as the shell would find it
// (through PATH when it names no folder). False, with the reason and what
// to do, when it is missing or cannot be run.
bool Runnable(const std::string& program, std::string& why);

class Baresip {
 public:
  // How long a started baresip may take to open its control port.
  static constexpr uint32_t kStartLimitMs = 10000;
  static constexpr uint32_t kConnectEveryMs = 100;
  static constexpr uint32_t kFirstBackoffMs = 1000;
  static constexpr uint32_t kMaxBackoffMs = 30000;
  // A run this long counts as a good one: the next start is at once.
  static constexpr uint32_t kSteadyMs = 30000;
  // How often a baresip that is up is asked whether it still answers.
  static constexpr uint32_t kHeartbeatMs = 10000;

  enum class Prepared {
    kReady,
    kLater,  // not this time: tried again later
    kNever,  // cannot start as things are: not tried again
  };
  // `prepare` runs before each start (sets the control port, writes the
  // configuration); anything but kReady, with the reason, stops the start
  // there.
  Baresip(CtrlClient& ctrl, Launcher& launcher, std::string commandLine,
          std::function<Prepared(std::string& error)> prepare);
  ~Baresip();
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;

  void Start();
  // Asks baresip to quit and waits for it a while (running the loop),
  // then ends it where that is possible. No start follows.
  void Stop();
  bool up() const { return state_ == State::kUp; }
  // Given up: it cannot start as things are.
  bool failed() const { return state_ == State::kFailed; }
  // The delay before the next start, after the last end.
  uint32_t backoff() const { return backoffMs_; }

  std::function<void()> onUp;
  std::function<void()> onDown;
  std::function<void(const std::string& line)> onNotice;

 private:
  enum class State { kIdle, kStarting, kUp, kWaiting, kStopped, kFailed };
  void Connected();
  void Disconnected();
  void Launch();
  void Look();
  void Ended(uint64_t run);
  void Restart();
  void After(uint32_t ms, void (Baresip::*step)());
  void Notice(const std::string& line);
  void Beat(bool on);

  CtrlClient& ctrl_;
  Launcher& launcher_;
  const std::string commandLine_;
  const std::function<Prepared(std::string&)> prepare_;
  State state_ = State::kIdle;
  os::TimerId timer_ = 0;
  os::TimerId heartbeat_ = 0;
  uint32_t startTick_ = 0;
  uint32_t backoffMs_ = 0;
  uint64_t run_ = 0;  // counts the starts; an end notice names its run
};

// Quotes a word for a command line (os::Processes' rules).
std::string QuoteWord(const std::string& word);

}  // namespace gateway
