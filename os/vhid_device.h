// The device side of a virtual HID device: what a program such as base-sim
// uses to appear to the HID service as a device. It serves every host that
// connects: the report descriptor first, then each input report to all of
// them; each feature report a host sends is handed to `onFeature`.
// Unplugging closes every connection and takes the device away; plugging
// it in again makes it appear anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace os {

class VirtualHidDevice {
 public:
  virtual ~VirtualHidDevice() = default;

  // Makes the device appear. False, with the reason in `error`, when it
  // cannot (no device directory, or another device already serves the
  // same name). Plugging a plugged device does nothing and succeeds.
  virtual bool Plug(std::string& error) = 0;
  // Closes every connection and takes the device away.
  virtual void Unplug() = 0;
  virtual bool plugged() const = 0;

  // Hosts connected now.
  virtual size_t hosts() const = 0;
  // Where hosts find the device (its path in the HID service).
  virtual std::string path() const = 0;

  // One input report, id byte first, to every connected host. A host that
  // does not keep up is disconnected rather than waited for.
  virtual void SendInput(std::span<const uint8_t> report) = 0;

  // Each feature report a host sends, id byte first; valid during the call.
  std::function<void(std::span<const uint8_t> report)> onFeature;
};

// The linux backend's device: a Unix socket named `name` in the virtual
// device directory ($KT6100_VHID_DIR, else $XDG_RUNTIME_DIR/kt6100-vhid,
// made with mode 0700 when missing). Lives on the loop's thread; needs the
// linux backend installed. Starts unplugged.
std::unique_ptr<VirtualHidDevice> MakeVirtualHidDevice(std::string name, std::vector<uint8_t> descriptor);

}  // namespace os
