// A virtual HID device without sockets, for tests: it keeps every input
// report the device sends while plugged in, and a test hands it feature
// reports as a host would.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "os/vhid_device.h"

namespace os::fake {

class FakeVirtualHidDevice final : public VirtualHidDevice {
 public:
  bool Plug(std::string& error) override;
  void Unplug() override;
  bool plugged() const override { return plugged_; }
  size_t hosts() const override { return plugged_ ? connected : 0; }
  std::string path() const override { return "fake:vhid"; }
  void SendInput(std::span<const uint8_t> report) override;

  // A host's feature report; ignored while unplugged, as no host is there.
  void Feature(std::span<const uint8_t> report);

  // The input reports sent while plugged in, in order; a test may clear it.
  std::vector<std::vector<uint8_t>> inputs;
  // Times the device was plugged in and unplugged.
  unsigned plugs = 0, unplugs = 0;
  // Makes Plug fail with this reason while it is not empty.
  std::string failPlug;
  // Hosts connected while plugged in; with none, input reports go nowhere.
  size_t connected = 1;

 private:
  bool plugged_ = false;
};

}  // namespace os::fake
