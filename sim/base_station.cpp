/*
 * Turns primitives into messages and back, and carries those messages in fixed HID reports. A
 * message is the code, the handset, an optional info type and an optional data field of a length
 * byte followed by that many bytes. Segment splits a message into reports, each holding a report
 * id, a control byte and six data bytes, and Reassembler::Feed joins them again.
 * BaseStation::FromHost passes host reports through its reassembler and DecodeFromHost, then
 * appends each primitive to `received` and calls onPrimitive. Outgoing primitives go through Send,
 * which can duplicate, hold back or drop some of them while a radio mode has uses left, before
 * Transmit encodes and segments them for toHost.
 */
#include "sim/base_station.h"

#include <cstdio>

namespace sim {
namespace {

constexpr uint8_t kFirstBit = 0x80;
constexpr uint8_t kMoreBit = 0x40;
constexpr uint8_t kCountBits = 0x3F;
// Each report carries the control byte and six data bytes, which is the descriptor's report count
// of 7.
constexpr size_t kPerSegment = 6;
constexpr unsigned kMostFurther = kMaxMessageBytes / kPerSegment - 1;  // 41

// Reads the data field [n, n bytes] that must end the message exactly.
bool TakeField(std::span<const uint8_t> rest, Primitive& out) {
  // rest[0] is the length n, and the field must fill the rest exactly. [3, a, b, c] passes, but
  // [3, a, b, c, d] and [3, a, b] fail.
  if (rest.empty() || rest.size() != size_t{rest[0]} + 1) return false;
  out.hasData = true;
  out.data.assign(rest.begin() + 1, rest.end());
  return true;
}

// Only the code byte and the handset byte, with nothing after them.
bool NoArguments(std::span<const uint8_t> m) { return m.size() == 2; }

// A data field of exactly `n` bytes.
bool FixedField(std::span<const uint8_t> m, size_t n, Primitive& out) {
  // Three bytes are the code, the handset and a length byte that must itself equal n, so
  // FixedField(m, 1) accepts only [code, h, 1, x].
  return m.size() == 3 + n && TakeField(m.subspan(2), out);
}

bool DecodeInfo(std::span<const uint8_t> m, Primitive& out) {
  if (m.size() == 2) return true;
  // With an info type: [code, h, t] or [code, h, t, n, ...]. A type of 0 is
  // never sent, so a 0 there is the length byte of an untyped data field.
  if (m[2] != 0) {
    // The typed reading is tried on a copy, so a failed attempt leaves `out` unchanged for the
    // untyped fallback.
    Primitive typed = out;
    typed.hasInfoType = true;
    typed.infoType = m[2];
    if (m.size() == 3 || TakeField(m.subspan(3), typed)) {
      out = typed;
      return true;
    }
  }
  // Example: for [code, h, 2, 0xAA, 0xBB] the typed reading needs 0xAA + 1 bytes after the type
  // and fails. It then falls back to an untyped field of two bytes, AA BB.
  return TakeField(m.subspan(2), out);
}

}  // namespace

const char* PrimitiveName(uint8_t code) {
  switch (code) {
    case kAlertReq: return "ALERT_req";
    case kAlertCfm: return "ALERT_cfm";
    case kSetupReq: return "SETUP_req";
    case kSetupCfm: return "SETUP_cfm";
    case kSetupInd: return "SETUP_ind";
    case kSetupRes: return "SETUP_res";
    case kInfoReq: return "INFO_req";
    case kInfoCfm: return "INFO_cfm";
    case kInfoInd: return "INFO_ind";
    case kInfoRes: return "INFO_res";
    case kConnectInd: return "CONNECT_ind";
    case kConnectRes: return "CONNECT_res";
    case kReleaseReq: return "RELEASE_req";
    case kReleaseCfm: return "RELEASE_cfm";
    case kReleaseInd: return "RELEASE_ind";
    case kReleaseRes: return "RELEASE_res";
    case kCodec: return "Codec";
    case kAudio: return "Audio";
    case kAntenna: return "Antenna";
    case kFacility: return "Facility";
    default: return "?";
  }
}

std::string Describe(const Primitive& p) {
  char head[64];
  // Produces text such as "INFO_cfm(1, type 0x05, [AA BB])" or "ALERT_req(2)", and unknown codes
  // show as "?".
  std::snprintf(head, sizeof head, "%s(%u", PrimitiveName(p.code), p.handset);
  std::string s = head;
  if (p.hasInfoType) {
    std::snprintf(head, sizeof head, ", type 0x%02X", p.infoType);
    s += head;
  }
  if (p.hasData) {
    s += ", [";
    for (size_t i = 0; i < p.data.size(); ++i) {
      std::snprintf(head, sizeof head, i ? " %02X" : "%02X", p.data[i]);
      s += head;
    }
    s += "]";
  }
  return s + ")";
}

// An empty result signals failure, either data over 255 bytes or a message over kMaxMessageBytes.
// Transmit and Send rely on that signal.
std::vector<uint8_t> Encode(const Primitive& p) {
  std::vector<uint8_t> m{p.code, p.handset};
  if (p.hasInfoType) m.push_back(p.infoType);
  if (p.hasData) {
    if (p.data.size() > 255) return {};
    m.push_back(static_cast<uint8_t>(p.data.size()));
    m.insert(m.end(), p.data.begin(), p.data.end());
  }
  if (m.size() > kMaxMessageBytes) return {};
  return m;
}

bool DecodeFromHost(std::span<const uint8_t> m, Primitive& out) {
  if (m.size() < 2) return false;
  out = Bare(m[0], m[1]);
  switch (m[0]) {
    case kAlertCfm:
    case kSetupCfm:
    case kConnectInd:
    case kReleaseCfm:
    case kAudio:
    case kAntenna:
      return NoArguments(m);
    case kSetupInd:
      // From the host, SETUP_ind may come with no data at all, while the station's SETUP_req below
      // must carry a field.
      return m.size() == 2 || TakeField(m.subspan(2), out);
    case kInfoCfm:
    case kInfoInd:
      return DecodeInfo(m, out);
    case kReleaseInd:
    case kCodec:
      return FixedField(m, 1, out);
    case kFacility:
      return FixedField(m, 2, out);
    default:
      return false;
  }
}

bool DecodeFromStation(std::span<const uint8_t> m, Primitive& out) {
  if (m.size() < 2) return false;
  out = Bare(m[0], m[1]);
  switch (m[0]) {
    case kAlertReq:
    case kSetupRes:
    case kConnectRes:
    case kReleaseRes:
      return NoArguments(m);
    case kSetupReq:
      return TakeField(m.subspan(2), out);
    case kInfoReq:
    case kInfoRes:
      // Four bytes are needed: the code, the handset, the info type and at least the length byte.
      if (m.size() < 4) return false;
      out.hasInfoType = true;
      out.infoType = m[2];
      return TakeField(m.subspan(3), out);
    case kReleaseReq:
      return FixedField(m, 1, out);
    default:
      return false;
  }
}

std::vector<Report> Segment(std::span<const uint8_t> message, uint8_t reportId) {
  std::vector<Report> out;
  if (message.empty() || message.size() > kMaxMessageBytes) return out;
  // The control byte marks the first segment with 0x80. A segment with more after it gets 0x40
  // plus the count of segments still to come, and the last segment gives its own byte count. A
  // 14-byte message makes three segments with controls 0xC2, 0x41 and 0x02, and a 4-byte message
  // makes a single 0x84.
  const size_t segments = (message.size() + kPerSegment - 1) / kPerSegment;
  for (size_t i = 0; i < segments; ++i) {
    Report r{};
    r[0] = reportId;
    const size_t later = segments - 1 - i;
    const size_t bytes = later != 0 ? kPerSegment : message.size() - kPerSegment * i;
    r[1] = static_cast<uint8_t>((i == 0 ? kFirstBit : 0) | (later != 0 ? (kMoreBit | later) : bytes));
    for (size_t b = 0; b < bytes; ++b) r[2 + b] = message[kPerSegment * i + b];
    out.push_back(r);
  }
  return out;
}

// left_ counts the segments still expected for the message in partial_. Every rejected report adds
// to dropped_, and a message is returned only when its last segment completes it.
bool Reassembler::Feed(std::span<const uint8_t> report, std::vector<uint8_t>& message) {
  if (report.size() != kReportBytes) {
    ++dropped_;
    return false;
  }
  const uint8_t control = report[1];
  const bool first = control & kFirstBit;
  const bool more = control & kMoreBit;
  const unsigned count = control & kCountBits;
  const auto bytes = report.subspan(2, kPerSegment);

  if (first) {
    if (left_ != 0) ++dropped_;  // the message in progress is cut off
    left_ = 0;
    partial_.clear();
    if (more) {
      // The first segment announces how many follow, and a count outside 1 to kMostFurther cannot
      // belong to a message that fits.
      if (count == 0 || count > kMostFurther) {
        ++dropped_;
        return false;
      }
      partial_.assign(bytes.begin(), bytes.end());
      left_ = count;
      return false;
    }
    // A lone first segment is a whole message, and its count is the number of bytes used, from 1
    // to 6.
    if (count == 0 || count > kPerSegment) {
      ++dropped_;
      return false;
    }
    message.assign(bytes.begin(), bytes.begin() + count);
    return true;
  }

  if (left_ == 0) {  // nothing to continue
    ++dropped_;
    return false;
  }
  if (more) {
    if (left_ == 1) {  // the segment announced as the last says more follow
      ++dropped_;
      left_ = 0;
      return false;
    }
    partial_.insert(partial_.end(), bytes.begin(), bytes.end());
    --left_;
    return false;
  }
  // The final segment must be the one still expected. If it arrives while left_ is 2 or more, the
  // message is cut short and the whole message is discarded.
  const bool whole = left_ == 1 && count >= 1 && count <= kPerSegment;
  left_ = 0;
  if (!whole) {
    ++dropped_;
    return false;
  }
  partial_.insert(partial_.end(), bytes.begin(), bytes.begin() + count);
  // Swapping hands over the assembled bytes without copying them, and the clear leaves partial_
  // empty for the next message.
  message.swap(partial_);
  partial_.clear();
  return true;
}

std::span<const uint8_t> BaseStation::ReportDescriptor() {
  // Static storage keeps the returned span valid for the life of the program.
  static const uint8_t descriptor[] = {
      0x05, 0x0B,        // usage page: telephony device
      0x09, 0x01,        // usage 0x01
      0xA1, 0x01,        // collection: application
      0x85, kReportId,   //   report id
      0x06, 0x00, 0xFF,  //   usage page: vendor defined
      0x15, 0x00,        //   logical minimum 0
      0x26, 0xFF, 0x00,  //   logical maximum 255
      0x75, 0x08,        //   report size 8 bits
      0x95, 0x07,        //   report count 7
      0x09, 0x01,        //   usage 1: segments to the host
      0x81, 0x02,        //   input (data, variable, absolute)
      0x09, 0x02,        //   usage 2: segments from the host
      0xB1, 0x02,        //   feature (data, variable, absolute)
      0xC0,              // end collection
  };
  return descriptor;
}

void BaseStation::FromHost(std::span<const uint8_t> report) {
  // Short reports count as undecodable and longer ones are cut to kReportBytes. Reassembly
  // failures are counted only by the reassembler.
  if (report.size() < kReportBytes) {
    ++undecodable_;
    return;
  }
  std::vector<uint8_t> message;
  if (!reassembler_.Feed(report.first(kReportBytes), message)) return;
  Primitive p;
  if (!DecodeFromHost(message, p)) {
    ++undecodable_;
    return;
  }
  received.push_back(p);
  if (onPrimitive) onPrimitive(p);
}

bool BaseStation::Send(const Primitive& p) {
  // A radio mode applies only while uses remain. It acts on ALERT_req for kAlertTwice and on
  // RELEASE_res for the other modes that are not clean.
  const Radio radio = radioLeft_ > 0 ? radio_ : Radio::kClean;
  const bool acts = (radio == Radio::kAlertTwice && p.code == kAlertReq) ||
                    (radio != Radio::kClean && radio != Radio::kAlertTwice && p.code == kReleaseRes);
  if (!acts) {
    if (held_.empty()) return Transmit(p);
    // The held answer comes right after the primitive that overtook it.
    const bool sent = Transmit(p);
    SendHeld();
    return sent;
  }
  // An unencodable primitive fails here without using up one of the mode's uses.
  if (Encode(p).empty()) return false;
  ++acted_[static_cast<size_t>(radio)];
  // Each acted-on primitive uses one use, so with times 2 the third RELEASE_res goes out normally.
  if (--radioLeft_ == 0) radio_ = Radio::kClean;
  switch (radio) {
    case Radio::kAlertTwice:
    case Radio::kRepeatReleaseAnswer:
      Transmit(p);
      return Transmit(p);
    case Radio::kLateReleaseAnswer:
      // Anything already held goes out first, so that at most this primitive waits for the next
      // one to overtake it.
      SendHeld();
      held_.push_back(p);
      return true;
    default:
      // Lost on the way.
      return true;
  }
}

void BaseStation::SetRadio(Radio radio, unsigned times) {
  radio_ = radio;
  // A mode that is not clean but given 0 times has no uses, so Send treats it as clean.
  radioLeft_ = radio == Radio::kClean ? 0 : times;
}

void BaseStation::SendHeld() {
  std::vector<Primitive> held;
  // held_ is emptied before transmitting, so the held primitives are sent exactly once.
  held.swap(held_);
  for (const Primitive& p : held) Transmit(p);
}

bool BaseStation::Transmit(const Primitive& p) {
  const std::vector<uint8_t> message = Encode(p);
  if (message.empty()) return false;
  for (const Report& r : Segment(message, kReportId))
    if (toHost) toHost(r);
  return true;
}

bool BaseStation::SetupRequest(uint8_t handset, std::vector<uint8_t> data) {
  return Send({kSetupReq, handset, false, 0, true, std::move(data)});
}

bool BaseStation::InfoRequest(uint8_t handset, uint8_t infoType, std::vector<uint8_t> data) {
  return Send({kInfoReq, handset, true, infoType, true, std::move(data)});
}

bool BaseStation::InfoResponse(uint8_t handset, uint8_t infoType, std::vector<uint8_t> data) {
  return Send({kInfoRes, handset, true, infoType, true, std::move(data)});
}

bool BaseStation::ReleaseRequest(uint8_t handset, uint8_t cause) {
  // The cause travels as a one-byte data field, the same form FixedField(m, 1) expects for
  // RELEASE_ind.
  return Send({kReleaseReq, handset, false, 0, true, {cause}});
}

}  // namespace sim
