// A fresh driver on the fake platform, with the simulated station plugged
// into a fake HID service. Every report the driver sends is kept raw and
// also handed to the station.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eni_base/driver.h"
#include "os/fake/fake.h"
#include "os/fake/hid.h"
#include "recorder.h"
#include "sim/base_station.h"

namespace eni_test {

class DriverFixture {
 public:
  DriverFixture() {
    platform.services.hid = &hid;
    device = sim::Attach(station, hid);
    device->onFeatureReport = [this](std::span<const uint8_t> r) {
      sent.emplace_back(r.begin(), r.end());
      station.FromHost(r);
    };
  }

  bool Init() { return driver.Init(&table) == 1; }
  // Init, then the first timer run, which starts the step clock; the
  // events so far are forgotten.
  void Start() {
    ASSERT_TRUE(Init());
    platform.loop.RunFor(10);
    rec.events.clear();
    rec.times.clear();
  }
  void RunFor(uint64_t ms) { platform.loop.RunFor(ms); }
  uint64_t now() const { return platform.clock.now(); }

  // Queues raw input reports ("04 82 11 05 ...") as the station would.
  void Input(std::initializer_list<std::string> reports) {
    for (const auto& r : reports) device->SendInput(Bytes(r));
  }
  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    for (const auto& r : sent) out.push_back(Hex(r));
    return out;
  }

  os::fake::FakePlatform platform;
  os::fake::FakeHid hid;
  sim::BaseStation station;
  os::fake::FakeHidDevice* device = nullptr;
  std::vector<std::vector<uint8_t>> sent;
  Recorder rec;
  EniCallbackTable table = Recorder::Table();
  eni::Driver driver;
};

}  // namespace eni_test
