/*
 * Models the handsets attached to the base station. A button press changes a handset's mode and
 * sends the matching primitive through the BaseStation; the station's onPrimitive callback brings
 * the host's primitives back into FromHost, which moves modes, counts confirmations against what
 * was asked, and decodes feature messages for display. A handset is known by its number from 1 to
 * count, and address 0 or 255 in a host primitive means every handset. While unplugged, buttons
 * fail and host primitives are ignored. Whatever breaks the expected sequence is recorded as an
 * anomaly, and onChange fires after each change a display would show.
 */
#include "sim/handsets.h"

#include <cstdio>

namespace sim {
namespace {

// OffHookFor puts this byte first in every SETUP request, and Ring accepts a SETUP_ind only when
// this is its sole data byte.
constexpr uint8_t kRingRequest = 0x80;
// Recall sends this as the only byte of a keys info request.
constexpr uint8_t kRecallKey = 0x15;
constexpr uint8_t kInfoKeys = '5';
// Keys and feature info go to the station. Feature, activity and dial-tone info come back in
// INFO_ind and are handled by ShowInfo.
constexpr uint8_t kInfoFeature = 'C';
constexpr uint8_t kInfoActivity = 'h';
constexpr uint8_t kInfoDialTone = 'g';
constexpr uint8_t kMarker = 0x9A;
// An address meaning every handset, like 0.
constexpr uint8_t kEveryHandset = 255;

// Both values are always passed even when the format uses only one; the text is cut to 95
// characters.
std::string Format(const char* format, unsigned a, unsigned b = 0) {
  char text[96];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// Shows each byte outside printable ASCII as '.'.
std::string Printable(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t c : bytes) out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
  return out;
}

// 0x59 gives 59. 0x5A gives false and leaves value unchanged, because a nibble is above 9.
bool Bcd(uint8_t byte, uint8_t& value) {
  const uint8_t high = byte >> 4;
  const uint8_t low = byte & 0x0F;
  if (high > 9 || low > 9) return false;
  value = static_cast<uint8_t>(high * 10 + low);
  return true;
}

// The modes in which the handset holds the line, so OnHook applies. Ringing is not among them;
// Reject handles it separately.
bool OffHookMode(HandsetMode mode) {
  return mode == HandsetMode::kCalling || mode == HandsetMode::kAnswering || mode == HandsetMode::kConnected;
}

// Flag value 4 replaces the number with a withheld note, and flag value 2 adds a suffix. A missing
// number prints "?".
std::string IdentityText(const ShownIdentity& id) {
  std::string text = "Call from ";
  if (id.flags & 4) text += "(number withheld)";
  else text += id.number.empty() ? "?" : id.number;
  if (!id.name.empty()) text += " \"" + id.name + "\"";
  if (id.stampValid) {
    char stamp[24];
    std::snprintf(stamp, sizeof stamp, " %02u-%02u %02u:%02u", id.month, id.day, id.hour, id.minute);
    text += stamp;
  }
  if (id.flags & 2) text += " (Skype)";
  return text;
}

std::string IdleText(const IdleScreen& idle) {
  char text[64];
  std::snprintf(text, sizeof text, "%02u:%02u  %s%s", idle.hour, idle.minute, StatusName(idle.status),
                idle.voicemail() ? "  new voicemail" : "");
  return text;
}

}  // namespace

const char* ModeName(HandsetMode mode) {
  switch (mode) {
    case HandsetMode::kIdle: return "idle";
    case HandsetMode::kRinging: return "ringing";
    case HandsetMode::kCalling: return "calling";
    case HandsetMode::kAnswering: return "answering";
    case HandsetMode::kConnected: return "connected";
    case HandsetMode::kReleasing: return "releasing";
  }
  return "?";
}

// Codes 0 to 7 have names; any other code gives "?".
const char* StatusName(uint8_t code) {
  static const char* const kNames[] = {"ONLINE", "OFFLINE", "NA", "AWAY", "INVISIBLE", "DND", "SKYPEME", "SKYPEOUT"};
  return code < 8 ? kNames[code] : "?";
}

// A known pair gets its label before the numbers, so (2,2) gives "call ended (2,2)", while an
// unknown (7,1) gives "status (7,1)".
std::string CallStatusText(CallStatusPair pair) {
  struct Known {
    CallStatusPair pair;
    const char* text;
  };
  static const Known kKnown[] = {
      {{1, 0}, "dial tone"},        {{3, 2}, "nothing dialled"},   {{255, 13}, "took the other call"},
      {{4, 0}, "call waiting"},     {{1, 1}, "new dial tone"},     {{0, 3}, "back to the held call"},
      {{2, 2}, "call ended"},
  };
  std::string text = Format("(%u,%u)", pair.first, pair.second);
  for (const Known& k : kKnown)
    if (k.pair == pair) return std::string(k.text) + " " + text;
  return "status " + text;
}

// Each length byte is checked to lie inside the message before it is read, and the name must end
// exactly at the message end. For example, 9A 00 f 00 01 '5' 00 gives number "5" and an empty
// name. The stamp is decoded only when there are exactly four time bytes, and any non-BCD byte
// leaves stampValid false.
bool DecodeIdentity(std::span<const uint8_t> m, ShownIdentity& out) {
  // [0x9A][0x00][flags][t][t time bytes][a][a bytes][b][b bytes]
  if (m.size() < 4 || m[0] != kMarker || m[1] != 0x00) return false;
  ShownIdentity id;
  id.flags = m[2];
  const size_t times = m[3];
  size_t at = 4;
  // The +1 guarantees that the number's length byte exists.
  if (m.size() < at + times + 1) return false;
  if (times == 4)
    id.stampValid = Bcd(m[at], id.month) && Bcd(m[at + 1], id.day) && Bcd(m[at + 2], id.hour) &&
                    Bcd(m[at + 3], id.minute);
  at += times;
  const size_t a = m[at++];
  if (m.size() < at + a + 1) return false;
  id.number.assign(m.begin() + at, m.begin() + at + a);
  at += a;
  const size_t b = m[at++];
  if (m.size() != at + b) return false;
  id.name.assign(m.begin() + at, m.end());
  // out is written only on success.
  out = id;
  return true;
}

// Handset i lives at index i-1. Assigning onPrimitive replaces any callback set on the station
// before.
Handsets::Handsets(BaseStation& station, uint8_t count) : station_(station), handsets_(count) {
  for (uint8_t i = 0; i < count; ++i) handsets_[i].number = static_cast<uint8_t>(i + 1);
  station_.onPrimitive = [this](const Primitive& p) { FromHost(p); };
}

// ---- buttons ----

bool Handsets::OffHook(uint8_t h) {
  // Going off hook while ringing answers the call instead of placing one.
  if (Exists(h) && plugged_ && At(h).mode == HandsetMode::kRinging) return PressTalk(h);
  return OffHookFor(h, {});
}

// Only an idle handset can start a call. The state of the previous call is cleared so the display
// starts fresh, and the SETUP request carries kRingRequest followed by the request bytes. Returns
// true whether or not the station encodes it.
bool Handsets::OffHookFor(uint8_t h, const std::vector<uint8_t>& request) {
  if (!Exists(h) || !plugged_) return false;
  Handset& set = At(h);
  if (set.mode != HandsetMode::kIdle) return false;
  set.mode = HandsetMode::kCalling;
  set.keyed.clear();
  set.dialTone = false;
  set.setupAccepted = false;
  set.hasIdentity = false;
  set.hasCallStatus = false;
  set.releasedByStation = false;
  Event(set, request.empty() ? "off hook" : "off hook for " + Printable(request));
  std::vector<uint8_t> data = {kRingRequest};
  data.insert(data.end(), request.begin(), request.end());
  station_.SetupRequest(h, std::move(data));
  Changed(h);
  return true;
}

bool Handsets::PressTalk(uint8_t h) {
  if (!Exists(h) || !plugged_) return false;
  Handset& set = At(h);
  // Talk on an idle handset places a call; only a ringing handset is answered.
  if (set.mode == HandsetMode::kIdle) return OffHook(h);
  if (set.mode != HandsetMode::kRinging) return false;
  set.mode = HandsetMode::kAnswering;
  set.keyed.clear();
  set.dialTone = false;
  set.releasedByStation = false;
  Event(set, "answer");
  // Once a handset takes the call the base stops the others' ringing.
  for (Handset& other : handsets_) {
    if (other.number == h || other.mode != HandsetMode::kRinging) continue;
    other.mode = HandsetMode::kIdle;
    Event(other, "ringing stopped: answered elsewhere");
    Changed(other.number);
  }
  station_.SetupResponse(h);
  Changed(h);
  return true;
}

// Only allowed while connected. keyed collects every key of the call, and infoPending counts the
// INFO_cfm still owed.
bool Handsets::Dial(uint8_t h, std::string_view keys) {
  if (!Exists(h) || !plugged_ || keys.empty()) return false;
  Handset& set = At(h);
  if (set.mode != HandsetMode::kConnected) return false;
  set.keyed += keys;
  ++set.infoPending;
  Event(set, "keys " + std::string(keys));
  station_.InfoRequest(h, kInfoKeys, std::vector<uint8_t>(keys.begin(), keys.end()));
  Changed(h);
  return true;
}

// Adds nothing to keyed and fires no onChange, since nothing shown changes.
bool Handsets::Recall(uint8_t h) {
  if (!Exists(h) || !plugged_) return false;
  Handset& set = At(h);
  if (set.mode != HandsetMode::kConnected) return false;
  ++set.infoPending;
  Event(set, "recall");
  station_.InfoRequest(h, kInfoKeys, {kRecallKey});
  return true;
}

bool Handsets::OnHook(uint8_t h) {
  if (!Exists(h) || !plugged_) return false;
  Handset& set = At(h);
  if (!OffHookMode(set.mode)) return false;
  // The handset stays in releasing until RELEASE_cfm, and the request carries cause 0.
  set.mode = HandsetMode::kReleasing;
  set.dialTone = false;
  Event(set, "on hook");
  station_.ReleaseRequest(h, 0);
  Changed(h);
  return true;
}

bool Handsets::Reject(uint8_t h, uint8_t cause) {
  // Cause 0 is refused because OnHook sends it; unlike OnHook, Reject also works on a ringing
  // handset.
  if (!Exists(h) || !plugged_ || cause == 0) return false;
  Handset& set = At(h);
  if (set.mode != HandsetMode::kRinging && !OffHookMode(set.mode)) return false;
  set.mode = HandsetMode::kReleasing;
  set.dialTone = false;
  Event(set, Format("reject, cause %u", cause));
  station_.ReleaseRequest(h, cause);
  Changed(h);
  return true;
}

// Allowed in any mode. The answer arrives as an INFO_ind that ShowFeature stores.
bool Handsets::Feature(uint8_t h, std::vector<uint8_t> message) {
  if (!Exists(h) || !plugged_) return false;
  Handset& set = At(h);
  ++set.infoPending;
  Event(set, "feature request " + Printable(message));
  station_.InfoRequest(h, kInfoFeature, std::move(message));
  return true;
}

// ---- the base on USB ----

void Handsets::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  // Drops a held release answer so it cannot reach the host later.
  station_.DropHeld();
  for (Handset& set : handsets_) {
    ToIdle(set);
    // Zeroed counters make any confirmation after a later Plug an anomaly.
    set.infoPending = 0;
    set.alertsPending = 0;
    Event(set, "base lost");
    Changed(set.number);
  }
  if (onPlug) onPlug(false);
}

void Handsets::Plug() {
  // Plugging restores no state; the handsets stay idle.
  if (plugged_) return;
  plugged_ = true;
  for (Handset& set : handsets_) {
    Event(set, "base found");
    Changed(set.number);
  }
  if (onPlug) onPlug(true);
}

// ---- the station's side ----

std::vector<uint8_t> Handsets::Addressed(uint8_t address) const {
  std::vector<uint8_t> out;
  if (address == 0 || address == kEveryHandset) {
    for (const Handset& set : handsets_) out.push_back(set.number);
  } else if (Exists(address)) {
    out.push_back(address);
  }
  return out;
}

void Handsets::FromHost(const Primitive& p) {
  if (!plugged_) return;
  const uint8_t h = p.handset;
  switch (p.code) {
    case kAlertCfm:
      if (!Exists(h)) return Anomaly(h, "ALERT_cfm to no handset");
      // alertsPending counts the ALERT_cfm owed, which Ring adds.
      if (At(h).alertsPending == 0) return Anomaly(h, "ALERT_cfm without an alert");
      --At(h).alertsPending;
      return;
    case kSetupCfm:
      // Accepted only while the handset is calling; Connect needs this flag before a calling
      // handset can connect.
      if (!Exists(h) || At(h).mode != HandsetMode::kCalling) return Anomaly(h, "SETUP_cfm without a call request");
      At(h).setupAccepted = true;
      Event(At(h), "call request accepted");
      return;
    case kSetupInd:
      return Ring(h, p);
    case kConnectInd:
      return Connect(h);
    case kInfoCfm:
      if (!Exists(h) || At(h).infoPending == 0) return Anomaly(h, "INFO_cfm without a request");
      --At(h).infoPending;
      return;
    case kInfoInd:
      // A broadcast is shown on every handset, and an unknown address records one anomaly.
      for (uint8_t target : Addressed(h)) ShowInfo(target, p);
      if (Addressed(h).empty()) Anomaly(h, "INFO_ind to no handset");
      return;
    case kReleaseCfm:
      if (!Exists(h) || At(h).mode != HandsetMode::kReleasing) return Anomaly(h, "RELEASE_cfm without a release");
      ToIdle(At(h));
      Event(At(h), "released");
      return Changed(h);
    case kReleaseInd:
      return Release(h, p.value());
    default:
      // Codec, audio, antenna and facility settings change nothing shown.
      return;
  }
}

// Handsets that are not idle are skipped, and only the first handset in the list that is ringing
// afterwards gets an ALERT request. That may be a handset that was ringing before this request.
void Handsets::Ring(uint8_t address, const Primitive& p) {
  if (!p.hasData || p.data.size() != 1 || p.data[0] != kRingRequest)
    return Anomaly(address, "SETUP_ind that is no ring request: " + Describe(p));
  const std::vector<uint8_t> targets = Addressed(address);
  if (targets.empty()) return Anomaly(address, "ring request to no handset");
  for (uint8_t h : targets) {
    Handset& set = At(h);
    if (set.mode != HandsetMode::kIdle) continue;  // busy handsets do not ring
    set.mode = HandsetMode::kRinging;
    ++set.rings;
    set.hasIdentity = false;
    set.hasCallStatus = false;
    set.releasedByStation = false;
    Event(set, "ringing");
    Changed(h);
  }
  // The base reports the first handset that rings as alerting.
  for (uint8_t h : targets) {
    if (At(h).mode != HandsetMode::kRinging) continue;
    // The radio may carry the alert twice.
    const uint64_t twice = station_.acted(BaseStation::Radio::kAlertTwice);
    At(h).alertsPending += 1;
    station_.Alert(h);
    if (station_.acted(BaseStation::Radio::kAlertTwice) != twice) At(h).alertsPending += 1;
    return;
  }
}

void Handsets::Connect(uint8_t h) {
  if (!Exists(h)) return Anomaly(h, "CONNECT_ind to no handset");
  Handset& set = At(h);
  // A call placed through OffHookFor connects only after SETUP_cfm; an answered ring connects at
  // any time.
  const bool expected = (set.mode == HandsetMode::kCalling && set.setupAccepted) || set.mode == HandsetMode::kAnswering;
  if (!expected) return Anomaly(h, std::string("CONNECT_ind while ") + ModeName(set.mode));
  set.mode = HandsetMode::kConnected;
  Event(set, "line up");
  station_.ConnectResponse(h);
  Changed(h);
}

void Handsets::Release(uint8_t address, uint8_t cause) {
  for (uint8_t h : Addressed(address)) {
    Handset& set = At(h);
    // A handset that hung up itself waits for the confirmation of its own
    // release; everywhere else the line (or the ring) ends here.
    if (set.mode == HandsetMode::kIdle || set.mode == HandsetMode::kReleasing) continue;
    ToIdle(set);
    set.releaseCause = cause;
    set.releasedByStation = true;
    Event(set, Format("released by the base, cause %u", cause));
    Changed(h);
  }
  // The base answers every release it is given, for the address it was given.
  station_.ReleaseResponse(address);
}

// Identity, call status and release cause are kept, so the display after a call still shows them.
void Handsets::ToIdle(Handset& set) {
  set.mode = HandsetMode::kIdle;
  set.dialTone = false;
  set.setupAccepted = false;
  set.keyed.clear();
}

// Activity is only logged. The dial tone flag is shown until the first key (see DisplayText).
void Handsets::ShowInfo(uint8_t h, const Primitive& p) {
  Handset& set = At(h);
  if (!p.hasInfoType) return Anomaly(h, "INFO_ind without an info type");
  switch (p.infoType) {
    case kInfoActivity:
      Event(set, "line in use");
      return;
    case kInfoDialTone:
      set.dialTone = true;
      Event(set, "dial tone");
      return Changed(h);
    case kInfoFeature:
      if (!p.hasData) return Anomaly(h, "feature message without data");
      return ShowFeature(set, p.data);
    default:
      return Anomaly(h, "INFO_ind of unknown type " + Format("0x%02X", p.infoType));
  }
}

void Handsets::ShowFeature(Handset& set, std::span<const uint8_t> m) {
  const uint8_t h = set.number;
  if (m.size() < 2 || m[0] != kMarker) return Anomaly(h, "feature message without its marker");
  // Every marker message is stored before it is decoded, including malformed ones; HandsetMenus
  // reads this history.
  set.features.emplace_back(m.begin(), m.end());
  const uint8_t code = m[1];
  const auto rest = m.subspan(2);
  // Compares the byte count after marker and code with n, and records an anomaly on a mismatch.
  auto wrongSize = [&](size_t n) {
    if (rest.size() == n) return false;
    Anomaly(h, Format("feature '%c' with %u bytes", code >= 0x20 && code < 0x7F ? code : '?',
                      static_cast<unsigned>(rest.size())));
    return true;
  };
  switch (code) {
    case 0x00: {
      ShownIdentity id;
      if (!DecodeIdentity(m, id)) return Anomaly(h, "caller identity that does not add up");
      set.identity = id;
      set.hasIdentity = true;
      set.identities.push_back(id);
      Event(set, IdentityText(id));
      break;
    }
    case 'Q':
      if (wrongSize(2)) return;
      set.callStatus = {rest[0], rest[1]};
      set.hasCallStatus = true;
      set.callStatuses.push_back(set.callStatus);
      Event(set, "call status: " + CallStatusText(set.callStatus));
      break;
    case 'O':
      if (wrongSize(5)) return;
      set.idle = {rest[0], rest[1], rest[2], rest[3], rest[4]};
      set.hasIdle = true;
      set.idleUpdates.push_back(set.idle);
      Event(set, "idle screen " + IdleText(set.idle));
      break;
    case 0x01:
      set.reply = "Not available";
      break;
    case 'P':
      if (wrongSize(2)) return;
      set.reply = Format("Setting %u, status ", rest[0]) + StatusName(rest[1]);
      break;
    case '@':
    case 'A':
      if (wrongSize(1)) return;
      set.reply = Format("Setting %u", rest[0]);
      break;
    case 'B':
    case 'C':
      if (wrongSize(1)) return;
      set.reply = std::string("Status ") + StatusName(rest[0]);
      break;
    case 'D':
      set.reply = "Skype " + Printable(rest);
      break;
    default:
      set.reply = Format("Reply '%c', %u bytes", code >= 0x20 && code < 0x7F ? code : '?',
                         static_cast<unsigned>(rest.size()));
      break;
  }
  // Identity, call status and idle updates log their own events; the other codes only change the
  // reply line.
  if (code != 0x00 && code != 'Q' && code != 'O') Event(set, "reply: " + set.reply);
  Changed(h);
}

// An anomaly for an unknown handset is stored on the first handset, prefixed with "to N: ".
void Handsets::Anomaly(uint8_t h, const std::string& what) {
  if (Exists(h)) {
    At(h).anomalies.push_back(what);
    Event(At(h), "unexpected: " + what);
  } else {
    // Primitives to no handset are kept on the first one.
    if (!handsets_.empty()) handsets_.front().anomalies.push_back(Format("to %u: ", h) + what);
  }
}

void Handsets::Event(Handset& set, const std::string& what) { set.events.push_back(what); }

void Handsets::Changed(uint8_t h) {
  if (onChange) onChange(h);
}

// ---- text ----

std::string Handsets::DisplayText(uint8_t h) const {
  if (!Exists(h)) return "";
  const Handset& set = (*this)[h];
  std::string text = Format("Handset %u  [", h) + ModeName(set.mode) + "]\n";
  // Unplugged, the display shows only the header and "No base".
  if (!plugged_) return text + "  No base\n";
  if (set.hasIdle) text += "  " + IdleText(set.idle) + "\n";
  if (set.mode == HandsetMode::kRinging) text += "  Ringing\n";
  if (set.hasIdentity) text += "  " + IdentityText(set.identity) + "\n";
  // Dial tone is shown only until keys are typed.
  if (set.dialTone && set.keyed.empty()) text += "  Dial tone\n";
  if (!set.keyed.empty()) text += "  Keyed: " + set.keyed + "\n";
  if (set.hasCallStatus) text += "  Call status: " + CallStatusText(set.callStatus) + "\n";
  // The release cause stays shown until the next call clears releasedByStation.
  if (set.mode == HandsetMode::kIdle && set.releasedByStation)
    text += Format("  Call ended (cause %u)\n", set.releaseCause);
  if (!set.reply.empty()) text += "  " + set.reply + "\n";
  return text;
}

std::vector<std::string> Handsets::Anomalies() const {
  std::vector<std::string> out;
  for (const Handset& set : handsets_)
    for (const std::string& a : set.anomalies) out.push_back(Format("handset %u: ", set.number) + a);
  return out;
}

// Clears only the histories. Modes, pending counters and current displays remain. Clearing
// features makes HandsetMenus restart its reading at 0.
void Handsets::ClearHistory() {
  for (Handset& set : handsets_) {
    set.rings = 0;
    set.identities.clear();
    set.callStatuses.clear();
    set.idleUpdates.clear();
    set.features.clear();
    set.events.clear();
    set.anomalies.clear();
  }
}

// Handset numbers in this mode, in ascending order.
std::vector<uint8_t> Handsets::InMode(HandsetMode mode) const {
  std::vector<uint8_t> out;
  for (const Handset& set : handsets_)
    if (set.mode == mode) out.push_back(set.number);
  return out;
}

}  // namespace sim
