// The station behind the fake HID service of the tests.
#include "os/fake/hid.h"
#include "sim/base_station.h"

namespace sim {

os::fake::FakeHidDevice* Attach(BaseStation& station, os::fake::FakeHid& hid, std::string path) {
  os::fake::FakeHidDevice* device = hid.AddDevice(std::move(path), BaseStation::ReportDescriptor());
  if (device == nullptr) return nullptr;
  device->onFeatureReport = [&station](std::span<const uint8_t> report) { station.FromHost(report); };
  station.toHost = [device](std::span<const uint8_t> report) { device->SendInput(report); };
  return device;
}

}  // namespace sim
