/*
 * Tracks the plugged state in memory, counting only real transitions. Input reports are recorded
 * only while plugged in with at least one host connected.
 */
#include "os/fake/vhid_device.h"

namespace os::fake {

bool FakeVirtualHidDevice::Plug(std::string& error) {
  // Plugging twice succeeds without counting a second plug.
  if (plugged_) return true;
  if (!failPlug.empty()) {
    error = failPlug;
    return false;
  }
  plugged_ = true;
  ++plugs;
  return true;
}

void FakeVirtualHidDevice::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  ++unplugs;
}

void FakeVirtualHidDevice::SendInput(std::span<const uint8_t> report) {
  if (plugged_ && connected != 0) inputs.emplace_back(report.begin(), report.end());
}

void FakeVirtualHidDevice::Feature(std::span<const uint8_t> report) {
  if (plugged_ && onFeature) onFeature(report);
}

}  // namespace os::fake
