// The gateway's world on the fake platform: baresip's control port played
// by the test (what the gateway sends, baresip's answers and events), and
// kt6100 as a window that attaches to the Skype server and takes its
// texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/fake/fake.h"
#include "os/fake/tcp.h"
#include "os/windows.h"

namespace gw_test {

inline constexpr uint16_t kCtrlPort = 4444;

// baresip at the far end of the control port.
class FakeBaresip {
 public:
  struct Command {
    std::string command;
    std::string params;
    std::string token;
  };

  explicit FakeBaresip(os::fake::FakeTcp& tcp) : tcp_(tcp) {}

  // Reads what the gateway wrote since the last look; answers each
  // command as baresip 1.0 does when `answering`: callfind finds the
  // Call-IDs in `calls` (and says "call not found" for others), callstat
  // tells `callstat`, every other command is ok with no data. False when
  // nothing was written.
  bool Serve();
  // Sends a message as baresip would (one netstring).
  void Send(const std::string& json);
  void Respond(const std::string& token, bool ok, const std::string& data);
  // A call event in baresip's form.
  void CallEvent(const std::string& type, const std::string& id, const std::string& direction,
                 const std::string& peerUri, const std::string& peerName = "", const std::string& param = "");

  // Every command received, in order; and as "command params" texts.
  std::vector<Command> log;
  std::vector<std::string> Texts() const;
  std::set<std::string> calls;
  std::string callstat;
  bool answering = true;
  // When set, takes each command before the answers above (and answers it
  // itself when it returns true).
  std::function<bool(const Command&)> onCommand;
  // When set, runs each time something written is found, before its
  // commands are taken.
  std::function<void()> onRead;
  // Commands taken but not answered (answering off), oldest first.
  std::vector<Command> unanswered;

 private:
  os::fake::FakeTcp& tcp_;
  std::string buffer_;
};

// kt6100's side: a window that attaches and sends command texts.
class Kt6100 {
 public:
  Kt6100();
  ~Kt6100();
  // Discovers the Skype server; true once attached.
  bool Attach();
  // One command text, as kt6100 sends it; the copy-data result.
  uint64_t Command(const std::string& text);
  // The texts received since the last call.
  std::vector<std::string> Take();
  std::vector<std::string> texts;
  os::WindowHandle skype = 0;
  uint64_t attachStatus = 99;

 private:
  os::WindowHandle window_ = 0;
  uint32_t discover_ = 0;
  uint32_t attach_ = 0;
};

// Runs the fake loop `ms` forward while baresip is served, until nothing
// more happens.
void Run(os::fake::FakePlatform& platform, FakeBaresip& baresip, uint64_t ms = 20);

std::string ReadFileText(const std::string& path);

}  // namespace gw_test
