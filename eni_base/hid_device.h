// The station's USB transport: one opened HID device (CHIDDevice) and the
// input-report reader bound to it (CHIDReport), over the HID service of os/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/hid.h"

namespace eni {

class CHIDDevice {
 public:
  CHIDDevice() = default;
  CHIDDevice(const CHIDDevice&) = delete;
  CHIDDevice& operator=(const CHIDDevice&) = delete;
  virtual ~CHIDDevice();

  // Opens the first present device whose top-level collection has this
  // usage page and usage and whose feature report can carry `minFeature`
  // bytes, and allocates its feature buffer.
  virtual bool Find(uint16_t usagePage, uint16_t usage, uint16_t minFeature);
  virtual os::HidHandle GetHandle() const { return handle_; }
  virtual uint16_t GetInputReportLength() const { return caps_.inputReportLength; }
  virtual uint16_t GetOutputReportLength() const { return caps_.outputReportLength; }
  virtual uint16_t GetFeatureReportLength() const { return caps_.featureReportLength; }
  // Null unless a device is open.
  virtual uint8_t* GetFeatureBuffer() { return feature_.get(); }
  virtual uint16_t GetInputValueCapsCount() const { return caps_.inputValueCaps; }
  virtual uint16_t GetOutputValueCapsCount() const { return caps_.outputValueCaps; }
  virtual uint16_t GetFeatureValueCapsCount() const { return caps_.featureValueCaps; }
  // Sends the whole feature buffer.
  virtual bool SendFeatureReport();
  // Fills the feature buffer from the device; null on failure.
  virtual uint8_t* ReadFeatureReport();
  // Closes what is open, then opens `path` and keeps it if its usage matches.
  virtual bool Match(const std::string& path, uint16_t usagePage, uint16_t usage);
  virtual bool Open(const std::string& path);
  virtual bool QueryInfo();
  virtual void Close();

  const os::HidAttributes& attributes() const { return attributes_; }

 private:
  os::HidHandle handle_ = 0;
  os::HidAttributes attributes_;
  os::HidCapabilities caps_;
  std::unique_ptr<uint8_t[]> feature_;
};

class CHIDReport {
 public:
  static constexpr uint32_t kReportsPerRead = 32;
  static constexpr uint32_t kInputBuffers = 200;

  enum PollResult : int { kNothing = 0, kReport = 1, kRemoved = 2 };

  CHIDReport() = default;
  CHIDReport(const CHIDReport&) = delete;
  CHIDReport& operator=(const CHIDReport&) = delete;
  virtual ~CHIDReport() = default;

  // Allocates room for kReportsPerRead reports of `reportLength` bytes and
  // asks the system to queue kInputBuffers reports for the device.
  virtual bool Init(CHIDDevice* device, uint32_t reportLength);
  // Makes input available without waiting.
  virtual int Poll();
  virtual uint16_t GetInputValueCapsCount() const;
  // The next buffered report and its length, or null.
  virtual const uint8_t* NextReport(uint32_t& length);
  // Reports of the last read are still waiting to be taken.
  bool buffered() const { return available_ != 0; }
  uint32_t reportLength() const { return reportLength_; }

 private:
  CHIDDevice* device_ = nullptr;
  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t reportLength_ = 0;
  uint32_t readOffset_ = 0;
  uint32_t available_ = 0;
};

}  // namespace eni
