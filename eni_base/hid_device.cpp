/*
 * Provides the station's HID transport on top of the os/ HID service, and each call fails quietly
 * when that service is absent. CHIDDevice walks the enumerated paths. It opens each one and keeps
 * the first whose top-level usage matches and whose feature report is long enough, then gives it a
 * zeroed feature buffer of that report's length. CHIDReport reads a batch of up to kReportsPerRead
 * input reports into one buffer. NextReport hands them out one at a time, and Poll reads again
 * only once the batch is used up.
 */
#include "eni_base/hid_device.h"

#include <algorithm>
#include <new>

#include "os/platform.h"

namespace eni {
namespace {

// The HID service, or null where the backend has none (any more).
os::Hid* Hid() { return os::Installed() ? os::Current().hid : nullptr; }

}  // namespace

CHIDDevice::~CHIDDevice() {
  if (handle_ != 0 && Hid() != nullptr) Hid()->Close(handle_);
}

bool CHIDDevice::Find(uint16_t usagePage, uint16_t usage, uint16_t minFeature) {
  if (Hid() == nullptr) return false;
  for (const std::string& path : Hid()->Enumerate(usagePage, usage)) {
    if (!Match(path, usagePage, usage)) continue;
    // The usage matched but the feature report is too short, so this device is dropped and the
    // search goes on with the next path.
    if (caps_.featureReportLength < minFeature) {
      Close();
      continue;
    }
    // The trailing () zero-fills the buffer, so a first send carries no leftover bytes.
    feature_.reset(new (std::nothrow) uint8_t[caps_.featureReportLength]());
    if (!feature_) {
      Close();
      return false;
    }
    return true;
  }
  return false;
}

bool CHIDDevice::Match(const std::string& path, uint16_t usagePage, uint16_t usage) {
  // Closing first releases any earlier handle and its capabilities before the new open overwrites
  // them.
  Close();
  if (Open(path) && caps_.usagePage == usagePage && caps_.usage == usage) return true;
  // A device that opened but did not match is closed again, which also clears the capabilities
  // read from it.
  Close();
  return false;
}

bool CHIDDevice::Open(const std::string& path) {
  if (Hid() == nullptr) return false;
  handle_ = Hid()->Open(path);
  if (handle_ == 0) return false;
  return QueryInfo();
}

bool CHIDDevice::QueryInfo() {
  return Hid() != nullptr && Hid()->Attributes(handle_, attributes_) && Hid()->Capabilities(handle_, caps_);
}

void CHIDDevice::Close() {
  if (handle_ != 0 && Hid() != nullptr) Hid()->Close(handle_);
  handle_ = 0;
  caps_ = os::HidCapabilities{};
  attributes_ = os::HidAttributes{};
  feature_.reset();
}

bool CHIDDevice::SendFeatureReport() {
  if (!feature_ || Hid() == nullptr) return false;
  return Hid()->SendFeatureReport(handle_, {feature_.get(), caps_.featureReportLength});
}

uint8_t* CHIDDevice::ReadFeatureReport() {
  if (!feature_ || Hid() == nullptr) return nullptr;
  return Hid()->GetFeatureReport(handle_, {feature_.get(), caps_.featureReportLength}) ? feature_.get()
                                                                                            : nullptr;
}

bool CHIDReport::Init(CHIDDevice* device, uint32_t reportLength) {
  buffer_.reset(new (std::nothrow) uint8_t[size_t{reportLength} * kReportsPerRead]);
  if (!buffer_) return false;
  device_ = device;
  reportLength_ = reportLength;
  readOffset_ = 0;
  available_ = 0;
  return Hid() != nullptr && Hid()->SetInputBuffers(device->GetHandle(), kInputBuffers);
}

int CHIDReport::Poll() {
  // Reports left from the last read are served before the device is asked again.
  if (available_ != 0) return kReport;
  if (device_ == nullptr || reportLength_ == 0 || Hid() == nullptr) return kNothing;
  const os::HidRead read =
      Hid()->ReadInput(device_->GetHandle(), {buffer_.get(), size_t{reportLength_} * kReportsPerRead});
  switch (read.status) {
    case os::HidReadStatus::kReports:
      readOffset_ = 0;
      // The byte count is clamped to the buffer, so later offsets never run past it.
      available_ = static_cast<uint32_t>(std::min<size_t>(read.bytes, size_t{reportLength_} * kReportsPerRead));
      return available_ != 0 ? kReport : kNothing;
    case os::HidReadStatus::kRemoved:
      return kRemoved;
    default:
      return kNothing;  // tried again at the next poll
  }
}

uint16_t CHIDReport::GetInputValueCapsCount() const {
  return device_ != nullptr ? device_->GetInputValueCapsCount() : 0;
}

const uint8_t* CHIDReport::NextReport(uint32_t& length) {
  if (available_ == 0 || reportLength_ == 0) return nullptr;
  const uint8_t* report = buffer_.get() + readOffset_;
  readOffset_ += reportLength_;
  // With reportLength 9 and 27 bytes read, offsets 0, 9 and 18 are served; after the third,
  // readOffset is 27, the batch counts as used up, and the next Poll reads again.
  if (readOffset_ >= available_) available_ = 0;
  length = reportLength_;
  return report;
}

}  // namespace eni
