// base-sim's commands: the base-station model with its handsets behind a
// virtual HID device, driven by readable lines ("1 offhook", "1 dial
// 5551234", "unplug"), printing what each handset shows whenever that
// changes, every line prefixed with the handset's number.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/vhid_device.h"
#include "sim/base_station.h"
#include "sim/handsets.h"
#include "sim/script.h"

namespace sim {

struct BaseCommand {
  enum Kind : uint8_t {
    kHelp, kQuit, kWait, kShow, kUnplug, kPlug,
    // a handset's
    kOffHook, kDial, kTalk, kRecall, kOnHook, kReject,
    kContacts, kNext, kKey, kVoicemails, kPlay, kStatus, kSetStatus, kVersion, kPoll, kFeature,
  };
  Kind kind = kHelp;
  uint8_t handset = 0;       // 0: none named (show: every handset)
  std::string keys;          // dial
  uint32_t ms = 0;           // wait
  uint8_t value = 0;         // reject's cause, next's count, key's key, setstatus's code
  int32_t id = 0;            // play's voicemail
  uint16_t index = 0;        // play's list index
  std::vector<uint8_t> bytes;  // feature
};

inline constexpr uint8_t kMaxHandsets = 8;

ParseResult ParseBaseCommand(std::string_view line, uint8_t handsets, BaseCommand& out, std::string& error);
std::span<const CommandForm> BaseCommands();
std::span<const CommandForm> HandsetCommands();

class BaseSim {
 public:
  // The device must outlive the simulator; `trace` also prints every
  // primitive each way ("<=" from the host, "=>" to it).
  BaseSim(os::VirtualHidDevice& device, uint8_t handsets, Output out, bool trace = false);
  BaseSim(const BaseSim&) = delete;
  BaseSim& operator=(const BaseSim&) = delete;

  // Plugs the base in.
  bool Start(std::string& error) { return device_.Plug(error); }
  // Prints every handset's display.
  void ShowDisplays() {
    for (uint8_t h = 1; h <= handsets_.count(); ++h) ShowDisplay(h, true);
  }

  // Parses and runs one line, printing what it did (or why not).
  ScriptQueue::Step Run(const std::string& line);
  ScriptQueue::Step Execute(const BaseCommand& command);

  const Handsets& handsets() const { return handsets_; }

 private:
  // What a handset's menu remembers for its next request.
  struct Menu {
    uint8_t list = 0;     // 'L' or 'H': the list shown last
    uint16_t next = 0;    // the index after the last entry shown
    char letter = 0;      // initial of the selected contact
    bool fresh = false;   // a request is out; its first entry starts a page
    size_t seen = 0;      // features already read
    std::string shown;    // the display as printed last
  };

  void ToHost(std::span<const uint8_t> report);
  void FromHost(std::span<const uint8_t> report);
  bool Request(uint8_t h, std::vector<uint8_t> message);
  // Prints what changed on every handset since the last look.
  void Flush();
  void ShowDisplay(uint8_t h, bool always);
  void ReadFeature(uint8_t h, std::span<const uint8_t> m);
  void Say(const std::string& line) { out_(line); }

  os::VirtualHidDevice& device_;
  Output out_;
  bool trace_;
  BaseStation station_;
  Handsets handsets_;
  Reassembler outgoing_;  // the station's own messages, for the trace
  std::array<Menu, kMaxHandsets + 1> menus_{};
  bool flushing_ = false;
};

}  // namespace sim
