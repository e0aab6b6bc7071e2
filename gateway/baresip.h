// baresip as the gateway's child: started with the configuration the
// gateway writes, reached on its control port, and started again when it
// ends or stops answering.
//
// A baresip left over from an earlier gateway (one that ended without
// stopping it) still holds the control port: it is asked to quit first.
// While baresip keeps ending soon after its start, it is started again
// later and later (up to kMaxBackoffMs), so that a configuration it cannot
// run with does not keep the machine busy.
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
  // Starts the command line without waiting for it; false when it could
  // not start. `ended` is told once the process has ended, where the
  // platform tells.
  virtual bool Start(const std::string& commandLine, std::function<void()> ended) = 0;
  // Ends the process started last, where the platform can name it.
  virtual void Stop() = 0;
};

// The platform's processes: os::processes().
class ProcessLauncher final : public Launcher {
 public:
  ~ProcessLauncher() override { *alive_ = false; }
  bool Start(const std::string& commandLine, std::function<void()> ended) override;
  void Stop() override;

 private:
  uint32_t pid_ = 0;  // the child while it runs
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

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

  // `prepare` runs before each start (writes the configuration); false,
  // with the reason, stops the start there.
  Baresip(CtrlClient& ctrl, Launcher& launcher, std::string commandLine,
          std::function<bool(std::string& error)> prepare);
  ~Baresip();
  Baresip(const Baresip&) = delete;
  Baresip& operator=(const Baresip&) = delete;

  void Start();
  // Asks baresip to quit and waits for it a while (running the loop),
  // then ends it where that is possible. No start follows.
  void Stop();
  bool up() const { return state_ == State::kUp; }
  // The delay before the next start, after the last end.
  uint32_t backoff() const { return backoffMs_; }

  std::function<void()> onUp;
  std::function<void()> onDown;
  std::function<void(const std::string& line)> onNotice;

 private:
  enum class State { kIdle, kClearing, kQuitting, kStarting, kUp, kWaiting, kStopped };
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
  const std::function<bool(std::string&)> prepare_;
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
