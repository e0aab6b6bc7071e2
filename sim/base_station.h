// A model of the base station's firmware side: it takes the host's feature
// reports, puts the 6-byte segments back into ENI messages and decodes each
// primitive, and it encodes the station's own primitives into 8-byte input
// reports. It knows the message format only, not the host library; the
// transport that carries its reports (a fake HID device, a virtual device
// socket) is plugged in from outside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace os::fake {
class FakeHid;
class FakeHidDevice;
}  // namespace os::fake

namespace sim {

// Message codes: high nibble the procedure, low nibble the role.
enum Code : uint8_t {
  kAlertReq = 0x11, kAlertCfm = 0x12,
  kSetupReq = 0x21, kSetupCfm = 0x22, kSetupInd = 0x23, kSetupRes = 0x24,
  kInfoReq = 0x31, kInfoCfm = 0x32, kInfoInd = 0x33, kInfoRes = 0x34,
  kConnectInd = 0x43, kConnectRes = 0x44,
  kReleaseReq = 0x51, kReleaseCfm = 0x52, kReleaseInd = 0x53, kReleaseRes = 0x54,
  kCodec = 0xA0, kAudio = 0xB0, kAntenna = 0xC0, kFacility = 0xF0,
};

// "ALERT_cfm", ...; "?" for a code that is no primitive.
const char* PrimitiveName(uint8_t code);

// One primitive, either way.
struct Primitive {
  uint8_t code = 0;
  uint8_t handset = 0;
  bool hasInfoType = false;
  uint8_t infoType = 0;
  bool hasData = false;
  std::vector<uint8_t> data;  // the data field's bytes, without its length byte

  // The byte carried in a one-byte data field (release cause, codec value).
  uint8_t value() const { return data.empty() ? 0 : data[0]; }
  // The facility value, low byte first on the wire.
  uint16_t facility() const {
    return data.size() < 2 ? 0 : static_cast<uint16_t>(data[0] | (data[1] << 8));
  }
  bool operator==(const Primitive&) const = default;
};

// A primitive without info type or data field.
inline Primitive Bare(uint8_t code, uint8_t handset) {
  Primitive p;
  p.code = code;
  p.handset = handset;
  return p;
}

std::string Describe(const Primitive& p);

inline constexpr size_t kReportBytes = 8;
inline constexpr size_t kMaxMessageBytes = 252;
using Report = std::array<uint8_t, kReportBytes>;

// The message as bytes: [code, handset, info type?, n, data...]. Empty when
// it would exceed kMaxMessageBytes or the data field 255 bytes.
std::vector<uint8_t> Encode(const Primitive& p);

// Decodes a message the host sent (codes 0x12 ... 0xF0); false for an
// unknown code or bytes that do not fit the primitive's layout. An INFO
// message carries its info type only when it is not 0, so [code, h, t, n,
// ...] is read first, then [code, h, n, ...].
bool DecodeFromHost(std::span<const uint8_t> message, Primitive& out);
// Decodes a message the station sends (codes 0x11 ... 0x54).
bool DecodeFromStation(std::span<const uint8_t> message, Primitive& out);

// Cuts a message of 1..252 bytes into reports: [id, control, 6 bytes].
std::vector<Report> Segment(std::span<const uint8_t> message, uint8_t reportId);

// Puts segments back together. A first segment starts a message and ends
// one in progress; a message completes when its last segment arrives with
// exactly the number of segments its first announced (at most 41 more).
class Reassembler {
 public:
  // One report; the first byte (report id) is not looked at. True when it
  // completed a message, which is then in `message`.
  bool Feed(std::span<const uint8_t> report, std::vector<uint8_t>& message);
  uint64_t dropped() const { return dropped_; }

 private:
  std::vector<uint8_t> partial_;
  unsigned left_ = 0;  // segments still announced; 0 when no message is in progress
  uint64_t dropped_ = 0;
};

class BaseStation {
 public:
  // Input and feature reports of 7 bytes after report id 4, in a top-level
  // collection of usage page 0x0B (telephony), usage 0x01.
  static std::span<const uint8_t> ReportDescriptor();
  static constexpr uint8_t kReportId = 4;

  // Where the station's input reports go, as the device delivers them (id first).
  std::function<void(std::span<const uint8_t>)> toHost;
  // Called with each primitive received from the host, after it is logged.
  std::function<void(const Primitive&)> onPrimitive;

  // One feature report from the host.
  void FromHost(std::span<const uint8_t> report);
  // Sends a primitive to the host, through the radio link's quirk if one
  // is set; false when it does not encode.
  bool Send(const Primitive& p);

  // What the radio link between the handsets and the station may do to
  // the station's primitives: an alert sent twice, a release answer lost,
  // sent twice, or overtaken by the station's next primitive.
  enum class Radio : uint8_t { kClean, kAlertTwice, kLoseReleaseAnswer, kRepeatReleaseAnswer, kLateReleaseAnswer, kRadios };
  // The next `times` primitives that the quirk acts on get it.
  void SetRadio(Radio radio, unsigned times);
  // A release answer held back goes out now, as nothing overtook it.
  void SendHeld();
  // The station powers down: a release answer held back is gone.
  void DropHeld() { held_.clear(); }
  bool holding() const { return !held_.empty(); }
  // How often each quirk acted.
  uint64_t acted(Radio radio) const { return acted_[static_cast<size_t>(radio)]; }

  // The station's primitives.
  bool Alert(uint8_t handset) { return Send(Bare(kAlertReq, handset)); }
  bool SetupRequest(uint8_t handset, std::vector<uint8_t> data);
  bool SetupResponse(uint8_t handset) { return Send(Bare(kSetupRes, handset)); }
  bool InfoRequest(uint8_t handset, uint8_t infoType, std::vector<uint8_t> data);
  bool InfoResponse(uint8_t handset, uint8_t infoType, std::vector<uint8_t> data);
  bool ConnectResponse(uint8_t handset) { return Send(Bare(kConnectRes, handset)); }
  bool ReleaseRequest(uint8_t handset, uint8_t cause);
  bool ReleaseResponse(uint8_t handset) { return Send(Bare(kReleaseRes, handset)); }

  // Every primitive decoded from the host, in order; the test may clear it.
  std::vector<Primitive> received;
  // Messages that arrived whole but did not decode.
  uint64_t undecodable() const { return undecodable_; }
  uint64_t droppedSegments() const { return reassembler_.dropped(); }

 private:
  bool Transmit(const Primitive& p);

  Reassembler reassembler_;
  uint64_t undecodable_ = 0;
  Radio radio_ = Radio::kClean;
  unsigned radioLeft_ = 0;
  std::vector<Primitive> held_;
  std::array<uint64_t, static_cast<size_t>(Radio::kRadios)> acted_{};
};

// Presents the station through a fake HID service as a device at `path`:
// its feature reports reach the station, the station's reports queue as input.
os::fake::FakeHidDevice* Attach(BaseStation& station, os::fake::FakeHid& hid, std::string path = "sim:base");

}  // namespace sim
