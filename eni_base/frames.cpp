#include "eni_base/frames.h"

#include <cstring>

namespace eni {

void SegmentReceiver::Take(const uint8_t* s) {
  const uint8_t control = s[1];
  const bool first = control & kFirst;
  const bool more = control & kMore;
  const size_t count = control & kCountMask;
  const uint8_t* bytes = s + 2;

  if (active_ && !first) {
    if (more) {
      // The announced total must still leave room for the last segment.
      if (received_ + kSegmentPayload >= expected_) {
        active_ = false;  // more segments than announced
        return;
      }
      std::memcpy(message_ + received_, bytes, kSegmentPayload);
      received_ += kSegmentPayload;
      return;
    }
    active_ = false;
    if (received_ + kSegmentPayload != expected_ || count == 0 || count > kSegmentPayload) return;
    std::memcpy(message_ + received_, bytes, kSegmentPayload);
    Complete(expected_ - (kSegmentPayload - count));
    return;
  }

  // A first segment ends any message in progress; a continuation without
  // one is dropped.
  active_ = false;
  if (!first) return;
  if (more) {
    if (count == 0 || count > kMaxFurtherSegments) return;
    std::memcpy(message_, bytes, kSegmentPayload);
    expected_ = kSegmentPayload * (count + 1);
    received_ = kSegmentPayload;
    active_ = true;
    return;
  }
  if (count == 0 || count > kSegmentPayload) return;
  std::memcpy(message_, bytes, kSegmentPayload);
  Complete(count);
}

bool SegmentReceiver::CopyDataField(size_t length, size_t at) {
  if (length == at) {  // no data field: the host still gets an empty one
    shared_[0] = 0;
    return true;
  }
  const size_t n = message_[at];
  if (n > ENI_MAX_RECEIVED_DATA || at + 1 + n > length) return false;
  std::memcpy(shared_, message_ + at, n + 1);
  return true;
}

void SegmentReceiver::Complete(size_t length) {
  // The record is free again before any callback runs: a callback may send
  // and let a nested timer run deliver the next message.
  if (length < 2) return;
  const uint8_t code = message_[0];
  const uint8_t handset = message_[1];
  const EniCallbackTable& cb = callbacks_;
  switch (code) {
    case kAlertReq:
      if (cb.ENI_ALERT_req) cb.ENI_ALERT_req(handset);
      break;
    case kSetupReq:
      if (!CopyDataField(length, 2)) return;
      if (cb.ENI_SETUP_req) cb.ENI_SETUP_req(handset, shared_);
      break;
    case kSetupRes:
      if (cb.ENI_SETUP_res) cb.ENI_SETUP_res(handset);
      break;
    case kInfoReq:
    case kInfoRes: {
      if (length < 3) return;
      const uint8_t type = message_[2];
      // Link reports are the driver's own: one from the station would claim
      // the station is gone while it talks.
      if (code == kInfoReq && type == ENI_INFO_LINK_STATE) return;
      if (!CopyDataField(length, 3)) return;
      auto* fn = code == kInfoReq ? cb.ENI_INFO_req : cb.ENI_INFO_res;
      if (fn) fn(handset, type, shared_);
      break;
    }
    case kConnectRes:
      if (cb.ENI_CONNECT_res) cb.ENI_CONNECT_res(handset);
      break;
    case kReleaseReq:
      // [code, handset, 1, cause]: the cause is the data field's byte.
      if (length < 4 || message_[2] == 0) return;
      if (cb.ENI_RELEASE_req) cb.ENI_RELEASE_req(handset, message_[3]);
      break;
    case kReleaseRes:
      if (cb.ENI_RELEASE_res) cb.ENI_RELEASE_res(handset);
      break;
    default:
      break;
  }
}

void SegmentReceiver::ReportLinkState(bool lost) {
  shared_[0] = 1;
  shared_[1] = lost ? ENI_LINK_LOST : ENI_LINK_RESTORED;
  if (callbacks_.ENI_INFO_req) callbacks_.ENI_INFO_req(0, ENI_INFO_LINK_STATE, shared_);
}

}  // namespace eni
