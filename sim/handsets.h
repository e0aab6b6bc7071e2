// The handsets registered to the base-station model: what the station's
// firmware and each handset do with the host's primitives, and the buttons
// a user presses. Written from the message formats only: the ring request
// and release primitives, the INFO types '5' (keys) and 'C' (feature
// messages) and the feature messages the handsets display (caller identity,
// call status, idle screen, replies). Each handset keeps what it shows as
// readable text, so a test (or a console) can read its display.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/base_station.h"

namespace sim {

enum class HandsetMode : uint8_t {
  kIdle,       // on hook
  kRinging,    // on hook, ringing
  kCalling,    // off hook, call request sent, no line yet
  kAnswering,  // talk key pressed on a ring, no line yet
  kConnected,  // off hook with the line up (dialling or talking)
  kReleasing,  // hung up or rejected, waiting for the station's confirmation
};

const char* ModeName(HandsetMode mode);

// Caller identity as the handset decodes it.
struct ShownIdentity {
  uint8_t flags = 0;
  bool stampValid = false;  // four BCD bytes, every digit 0-9
  uint8_t month = 0, day = 0, hour = 0, minute = 0;
  std::string number;
  std::string name;  // handset character set
  bool operator==(const ShownIdentity&) const = default;
};

// The idle screen: time, the setting byte, the user's status, flags (bit 0:
// new voicemail).
struct IdleScreen {
  uint8_t hour = 0, minute = 0, setting = 0, status = 0, flags = 0;
  bool voicemail() const { return flags & 1; }
  bool operator==(const IdleScreen&) const = default;
};

using CallStatusPair = std::pair<uint8_t, uint8_t>;

struct Handset {
  uint8_t number = 0;
  HandsetMode mode = HandsetMode::kIdle;
  bool dialTone = false;       // the station gave dial tone (INFO 'g') on this line
  std::string keyed;           // characters keyed since the line went up
  uint8_t releaseCause = 0;    // of the station's last release of this handset
  bool releasedByStation = false;

  bool hasIdentity = false;
  ShownIdentity identity;      // the current call's caller
  bool hasCallStatus = false;
  CallStatusPair callStatus;   // the last call status shown
  bool hasIdle = false;
  IdleScreen idle;             // the last idle screen
  std::string reply;           // the last feature reply, as text

  // History since the last ClearHistory.
  unsigned rings = 0;          // times the handset started ringing
  std::vector<ShownIdentity> identities;
  std::vector<CallStatusPair> callStatuses;
  std::vector<IdleScreen> idleUpdates;
  std::vector<std::vector<uint8_t>> features;  // every feature message shown: [0x9A][code]...
  std::vector<std::string> events;             // what happened, one line each
  // Primitives that this handset did not expect in its state.
  std::vector<std::string> anomalies;

  // Bookkeeping of requests waiting for the station's answer.
  unsigned infoPending = 0;
  unsigned alertsPending = 0;  // alerts sent (twice, at times) not yet confirmed
  bool setupAccepted = false;
};

class Handsets {
 public:
  static constexpr uint8_t kDefaultCause = 17;  // user busy

  // Takes over the station's onPrimitive. Handsets are numbered 1..count.
  Handsets(BaseStation& station, uint8_t count);
  Handsets(const Handsets&) = delete;
  Handsets& operator=(const Handsets&) = delete;

  uint8_t count() const { return static_cast<uint8_t>(handsets_.size()); }
  const Handset& operator[](uint8_t h) const { return handsets_.at(h - 1); }
  bool Exists(uint8_t h) const { return h >= 1 && h <= count(); }

  // ---- the user's buttons; false when the handset cannot do it now ----
  // Takes the line: a call request [0x80]. On a ringing handset it answers.
  bool OffHook(uint8_t h);
  // Takes the line for a request carried after the 0x80, as a voicemail to
  // play: [0x9A]['I'][index][id][1]. Only an idle handset does.
  bool OffHookFor(uint8_t h, const std::vector<uint8_t>& request);
  // Keys on an open line: INFO '5' with the characters.
  bool Dial(uint8_t h, std::string_view keys);
  // The talk key: answers a ring (SETUP_res), or takes the line when idle.
  bool PressTalk(uint8_t h);
  // The recall key on an open line: INFO '5' [0x15].
  bool Recall(uint8_t h);
  // Hangs up: RELEASE_req with cause 0.
  bool OnHook(uint8_t h);
  // Refuses a ring (or drops the line) with a non-zero cause.
  bool Reject(uint8_t h, uint8_t cause = kDefaultCause);
  // A feature request: INFO 'C' with [0x9A][code][...].
  bool Feature(uint8_t h, std::vector<uint8_t> message);
  // The status poll [0x9A]['P'][value].
  bool PollStatus(uint8_t h, uint8_t value = 0) { return Feature(h, {0x9A, 'P', value}); }

  // ---- the base on USB ----
  // Unplugging powers the station down: every handset loses its line.
  void Unplug();
  void Plug();
  bool plugged() const { return plugged_; }
  // Carries the plug state to the transport (a fake HID device, a socket).
  std::function<void(bool plugged)> onPlug;

  // ---- what the handsets show ----
  std::string DisplayText(uint8_t h) const;
  // Called with the handset number after anything it shows changed.
  std::function<void(uint8_t handset)> onChange;

  // Every handset's anomalies, "handset n: ...".
  std::vector<std::string> Anomalies() const;
  // Forgets the histories (rings, lists, events, anomalies), keeps the state.
  void ClearHistory();
  // Handsets in a mode.
  std::vector<uint8_t> InMode(HandsetMode mode) const;

 private:
  Handset& At(uint8_t h) { return handsets_.at(h - 1); }
  void FromHost(const Primitive& p);
  // Handsets that an address names: 0 and 255 reach every handset.
  std::vector<uint8_t> Addressed(uint8_t address) const;
  void Ring(uint8_t address, const Primitive& p);
  void Connect(uint8_t h);
  void Release(uint8_t address, uint8_t cause);
  void ShowInfo(uint8_t h, const Primitive& p);
  void ShowFeature(Handset& set, std::span<const uint8_t> message);
  void Anomaly(uint8_t h, const std::string& what);
  void Event(Handset& set, const std::string& what);
  void Changed(uint8_t h);
  void ToIdle(Handset& set);

  BaseStation& station_;
  std::vector<Handset> handsets_;
  bool plugged_ = true;
};

// Text of a status code as the handsets show it.
const char* StatusName(uint8_t code);
// Text of a call status pair.
std::string CallStatusText(CallStatusPair pair);
// Decodes a caller identity message [0x9A][0x00][flags][4][BCD x4][a][number][b][name];
// false when its lengths do not add up.
bool DecodeIdentity(std::span<const uint8_t> message, ShownIdentity& out);

}  // namespace sim
