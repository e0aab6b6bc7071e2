// ENI messages on the wire: cutting a message into 8-byte segments for the
// station, and putting the station's segments back together and handing
// each complete message to the host's callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "eni_base/eni_base.h"

namespace eni {

inline constexpr size_t kSegmentBytes = 8;
inline constexpr size_t kSegmentPayload = 6;
inline constexpr uint8_t kOutgoingReportId = 4;
inline constexpr uint8_t kFirst = 0x80;
inline constexpr uint8_t kMore = 0x40;
inline constexpr uint8_t kCountMask = 0x3F;
inline constexpr size_t kMaxMessage = ENI_MAX_MESSAGE_BYTES;
// A first segment may announce at most this many more (42 segments in all).
inline constexpr uint8_t kMaxFurtherSegments = kMaxMessage / kSegmentPayload - 1;
inline constexpr size_t kSharedBufferBytes = ENI_MAX_RECEIVED_DATA + 1;

// Message codes.
enum : uint8_t {
  kAlertReq = 0x11, kAlertCfm = 0x12,
  kSetupReq = 0x21, kSetupCfm = 0x22, kSetupInd = 0x23, kSetupRes = 0x24,
  kInfoReq = 0x31, kInfoCfm = 0x32, kInfoInd = 0x33, kInfoRes = 0x34,
  kConnectInd = 0x43, kConnectRes = 0x44,
  kReleaseReq = 0x51, kReleaseCfm = 0x52, kReleaseInd = 0x53, kReleaseRes = 0x54,
  kCodec = 0xA0, kAudio = 0xB0, kAntenna = 0xC0, kFacility = 0xF0,
};

// Cuts the message [code, handset, infoType if not 0, data field if given]
// into segments and hands each to `emit` (a callable taking const uint8_t*
// to 8 bytes). A message longer than kMaxMessage is not emitted at all;
// returns whether it was.
template <typename Emit>
bool EncodeMessage(uint8_t code, uint8_t handset, uint8_t infoType, const uint8_t* data, Emit&& emit) {
  uint8_t head[3] = {code, handset, infoType};
  const size_t headBytes = infoType != 0 ? 3 : 2;
  const size_t dataBytes = data != nullptr ? size_t{data[0]} + 1 : 0;
  size_t remaining = headBytes + dataBytes;
  if (remaining > kMaxMessage) return false;
  size_t at = 0;  // message byte taken next
  uint8_t segment[kSegmentBytes];
  uint8_t first = kFirst;
  while (remaining != 0) {
    size_t take;
    if (remaining <= kSegmentPayload) {
      take = remaining;
      segment[1] = static_cast<uint8_t>(first | take);
    } else {
      take = kSegmentPayload;
      const size_t after = (remaining - take + kSegmentPayload - 1) / kSegmentPayload;
      segment[1] = static_cast<uint8_t>(first | kMore | after);
    }
    segment[0] = kOutgoingReportId;
    for (size_t i = 0; i < kSegmentPayload; ++i, ++at) {
      uint8_t b = 0;
      if (i < take) b = at < headBytes ? head[at] : data[at - headBytes];
      segment[2 + i] = b;
    }
    at -= kSegmentPayload - take;
    remaining -= take;
    emit(static_cast<const uint8_t*>(segment));
    first = 0;
  }
  return true;
}

// Reassembles incoming segments and delivers complete messages. At most one
// message is in progress; anything that does not add up is dropped whole.
class SegmentReceiver {
 public:
  // The callbacks must outlive the receiver (the driver's own copy).
  explicit SegmentReceiver(const EniCallbackTable& callbacks) : callbacks_(callbacks) {}

  // One 8-byte input report. Its report id is not looked at.
  void Take(const uint8_t* segment);

  // The driver's own report: ENI_INFO_req (0, 'R', [1, lost ? 1 : 0]).
  void ReportLinkState(bool lost);

  bool inProgress() const { return active_; }
  // Drops a message in progress.
  void Reset() { active_ = false; }
  const uint8_t* sharedBuffer() const { return shared_; }

 private:
  void Complete(size_t length);
  // Copies the data field at `at` of the completed message into the shared
  // buffer; false when it is longer than the message or the buffer.
  bool CopyDataField(size_t length, size_t at);

  const EniCallbackTable& callbacks_;
  uint8_t message_[kMaxMessage] = {};
  size_t expected_ = 0;
  size_t received_ = 0;
  bool active_ = false;
  uint8_t shared_[kSharedBufferBytes] = {};
};

}  // namespace eni
