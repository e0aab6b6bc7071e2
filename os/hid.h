// HID devices: finding a device by the usage of its top-level collection,
// its report lengths, feature reports out and input reports in, and telling
// a removed device apart from other failures.
//
// Report layout is the same on every backend: a report starts with its
// report id (0 when the device declares none) and every input report is
// exactly the device's input report length, zero-filled where the device sent
// fewer bytes. Lengths count that id byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace os {

using HidHandle = uint32_t;  // 0 = none

// What the report descriptor says about one top-level collection.
struct HidCapabilities {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  // Longest report of each type in bytes, plus one for the report id; 0 when
  // the collection has no report of that type.
  uint16_t inputReportLength = 0;
  uint16_t outputReportLength = 0;
  uint16_t featureReportLength = 0;
  uint16_t linkCollectionNodes = 0;  // collections in the top-level one, itself included
  uint16_t inputButtonCaps = 0;
  uint16_t inputValueCaps = 0;
  uint16_t outputButtonCaps = 0;
  uint16_t outputValueCaps = 0;
  uint16_t featureButtonCaps = 0;
  uint16_t featureValueCaps = 0;
};

struct HidAttributes {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t versionNumber = 0;
};

enum class HidReadStatus {
  kReports,  // `bytes` bytes of whole input reports were copied
  kNothing,  // nothing queued now
  kRemoved,  // the device is no longer connected; the handle stays useless until closed
  kFailed,   // another failure; a later read may succeed
};

struct HidRead {
  HidReadStatus status = HidReadStatus::kNothing;
  size_t bytes = 0;
};

class Hid {
 public:
  virtual ~Hid() = default;

  // Makes the service ready before first use. False when the machine offers
  // no HID access at all, as when the class library is missing.
  virtual bool Load() = 0;

  // Paths of the present devices with a top-level collection of this usage
  // page and usage, in the system's order. Each top-level collection is a
  // device of its own, with its own lengths and input reports: a device's
  // path names its first collection, "<path>#<n>" the n-th after it.
  // Devices whose report descriptor cannot be read or parsed are left out.
  virtual std::vector<std::string> Enumerate(uint16_t usagePage, uint16_t usage) = 0;

  // Opens a device by path for reading and writing. 0 on failure.
  virtual HidHandle Open(std::string_view path) = 0;
  virtual void Close(HidHandle device) = 0;

  // Facts of an open device. False for an unknown handle.
  virtual bool Capabilities(HidHandle device, HidCapabilities& caps) = 0;
  virtual bool Attributes(HidHandle device, HidAttributes& attributes) = 0;

  // How many input reports the system queues for the device between reads;
  // a backend with a fixed queue accepts any count.
  virtual bool SetInputBuffers(HidHandle device, uint32_t count) = 0;

  // Sends one feature report, id byte first. True when the device took it.
  virtual bool SendFeatureReport(HidHandle device, std::span<const uint8_t> report) = 0;
  // Reads the feature report whose id is report[0] into `report`.
  virtual bool GetFeatureReport(HidHandle device, std::span<uint8_t> report) = 0;

  // Never waits: copies as many whole queued input reports as fit into
  // `buffer`, one after the other, and says how many bytes that made.
  virtual HidRead ReadInput(HidHandle device, std::span<uint8_t> buffer) = 0;

  // Calls `ready` from the loop when input may be waiting on an open device
  // (or it has gone), so that a reader need not look for it on a timer; the
  // call comes again only after `ready` has returned, and never while the
  // thread waits on a window-message send (it comes after). False when the
  // backend cannot tell: the reader then looks for itself. A null `ready`,
  // or closing the device, ends the watch.
  virtual bool WatchInput(HidHandle, std::function<void()>) { return false; }
};

}  // namespace os
