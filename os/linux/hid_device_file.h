// One open HID device of the linux backend, hidraw or virtual.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "os/hid.h"

namespace os::lnx {

// A wire message of a virtual device: type, then the bytes.
inline constexpr uint8_t kVhidDescriptor = 1;
inline constexpr uint8_t kVhidInput = 2;
inline constexpr uint8_t kVhidFeature = 3;
// How long opening a virtual device waits for its descriptor.
inline constexpr int kVhidDescriptorWaitMs = 250;

class HidDeviceFile {
 public:
  virtual ~HidDeviceFile() = default;
  virtual bool SendFeature(std::span<const uint8_t> report) = 0;
  virtual bool GetFeature(std::span<uint8_t> report) = 0;
  virtual HidRead Read(std::span<uint8_t> out) = 0;

  HidCapabilities caps;
  HidAttributes attributes;
  bool reportIds = false;
};

// Null when the device cannot be opened or its descriptor does not parse.
std::unique_ptr<HidDeviceFile> OpenHidraw(const std::string& path);
std::unique_ptr<HidDeviceFile> OpenVirtual(const std::string& path);

// The descriptor of a hidraw device from sysfs, without opening it.
bool ReadSysfsDescriptor(const std::string& entryDir, std::vector<uint8_t>& descriptor);

}  // namespace os::lnx
