// The simulators take bytes from outside: a host's feature reports (any
// bytes kt6100 or another program sends to the virtual base) and command
// lines (scripts and consoles). Both go through base-sim and skype-sim on
// the fake platform; every line they print must stay one printable line.
//
// Input: records [tag][n][n bytes]. An even tag hands the bytes to the
// base as a feature report; an odd tag runs them as a command line in both
// simulators.
#include <cstddef>
#include <cstdint>
#include <string>

#include "os/fake/fake.h"
#include "os/fake/vhid_device.h"
#include "sim/base_sim.h"
#include "sim/skype_sim.h"

namespace {

constexpr int kMaxRecords = 64;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

void Printed(const std::string& line) {
  for (char c : line) Check(static_cast<unsigned char>(c) >= 0x20 || c == '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  os::fake::FakePlatform platform;
  os::fake::FakeVirtualHidDevice device;
  sim::BaseSim base(device, 2, Printed, true);
  std::string error;
  Check(base.Start(error));
  sim::SkypeModel model;
  sim::SkypeSim skype(model, Printed);
  Check(skype.Load(sim::DefaultAccount(), error));

  size_t at = 0;
  for (int records = 0; records < kMaxRecords && size - at >= 2; ++records) {
    const uint8_t tag = data[at];
    const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
    const uint8_t* bytes = data + at + 2;
    at += 2 + n;
    if (tag % 2 == 0) {
      device.Feature({bytes, n});
    } else {
      const std::string line(reinterpret_cast<const char*>(bytes), n);
      base.Run(line);
      skype.Run(line);
    }
    platform.loop.RunFor(20);
  }
  return 0;
}
