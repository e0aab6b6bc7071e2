// HID devices of the linux backend: hidraw devices found under sysfs, and
// the virtual devices that programs such as base-sim serve on Unix sockets
// (a message of 1 byte type, 2 bytes length, then the bytes: 1 the report
// descriptor, first on every connection; 2 an input report; 3 a feature
// report from the host). Both go through the one report descriptor parser,
// so lengths and report layout are the same.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "os/hid.h"

namespace os::lnx {

class HidDeviceFile;

class LinuxHid final : public Hid {
 public:
  // Real devices are listed under `sysfsDir` and opened under `devDir`.
  // Virtual devices are the sockets in $KT6100_VHID_DIR, by default
  // $XDG_RUNTIME_DIR/kt6100-vhid, read anew at every enumeration; a
  // directory that other users could write to is not used.
  explicit LinuxHid(std::string sysfsDir = "/sys/class/hidraw", std::string devDir = "/dev");
  ~LinuxHid() override;

  bool Load() override { return true; }
  std::vector<std::string> Enumerate(uint16_t usagePage, uint16_t usage) override;
  HidHandle Open(std::string_view path) override;
  void Close(HidHandle device) override;
  bool Capabilities(HidHandle device, HidCapabilities& caps) override;
  bool Attributes(HidHandle device, HidAttributes& attributes) override;
  // hidraw keeps a fixed queue and a virtual device its socket buffer.
  bool SetInputBuffers(HidHandle device, uint32_t) override { return open_.count(device) != 0; }
  bool SendFeatureReport(HidHandle device, std::span<const uint8_t> report) override;
  bool GetFeatureReport(HidHandle device, std::span<uint8_t> report) override;
  HidRead ReadInput(HidHandle device, std::span<uint8_t> buffer) override;

  // The virtual device directory in use now; empty when there is none.
  static std::string VirtualDirectory();

 private:
  HidDeviceFile* Find(HidHandle device);

  std::string sysfsDir_;
  std::string devDir_;
  std::map<HidHandle, std::unique_ptr<HidDeviceFile>> open_;
  HidHandle next_ = 1;
};

}  // namespace os::lnx
