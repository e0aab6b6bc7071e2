// skype-sim's commands: a readable language that changes the Skype model's
// account while a program is attached (contacts come online, calls come
// in, voicemails arrive, the user logs out and in, the client refuses
// access or stops answering), and the readable log of every text the model
// exchanges: "<- GET CALL 1001 TYPE" for a text it received, "-> CALL 1001
// STATUS RINGING" for one it sent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/script.h"
#include "sim/skype_model.h"

namespace sim {

struct SkypeCommand {
  enum Kind : uint8_t {
    kHelp, kQuit, kWait, kHang, kShow,
    kUser, kVersion, kUserStatus, kConnStatus, kLogout, kLogin, kAccess,
    kContact, kRemove, kStatus, kDisplayName, kProperty,
    kVoicemail, kVoicemailStatus, kDeleteVoicemail,
    kCallIn, kAnswer, kHold, kEndCall, kCallStatus,
    kNotify, kIgnore,
  };
  Kind kind = kHelp;
  // The command's words after its name, checked; status words upper case.
  std::vector<std::string> args;
  uint32_t ms = 0;             // wait, hang
  int32_t id = 0;              // a call or voicemail id; 0: the latest
  int duration = 0;            // voicemail
  AttachMode mode = AttachMode::kSuccess;  // access
};

ParseResult ParseSkypeCommand(std::string_view line, SkypeCommand& out, std::string& error);
std::span<const CommandForm> SkypeCommands();

// The account skype-sim has when no script is given, as command lines.
std::span<const char* const> DefaultAccount();

class SkypeSim {
 public:
  // The model must outlive the simulator.
  SkypeSim(SkypeModel& model, Output out) : model_(model), out_(std::move(out)) {}

  // Parses and runs one line, printing what it did (or why not).
  ScriptQueue::Step Run(const std::string& line);
  ScriptQueue::Step Execute(const SkypeCommand& command);
  // Runs lines without printing what each did (the account at start-up);
  // false, with the failing line and reason, when one is no command.
  bool Load(std::span<const char* const> lines, std::string& error);

  // Prints the texts exchanged since the last call and forgets them.
  void PrintLog();
  // The account in a few lines.
  void Show();

 private:
  void Say(const std::string& line) {
    if (!quiet_) out_(line);
  }
  // The call a command names: its id, or the latest call still up.
  SkypeCall* CallFor(int32_t id);

  SkypeModel& model_;
  Output out_;
  bool quiet_ = false;
  AttachMode mode_ = AttachMode::kSuccess;
};

}  // namespace sim
