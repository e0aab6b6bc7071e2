// The report descriptor parser fed any bytes; what it accepts must make
// sense: a top-level collection, lengths that hold the id byte, and input
// reports of any shape brought into that length without overrun.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/hid_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  os::HidDescriptorInfo info;
  if (!os::ParseHidDescriptor({data, size}, info)) return 0;
  if (info.collections.empty()) __builtin_trap();
  for (const os::HidCapabilities& c : info.collections) {
    for (uint16_t length : {c.inputReportLength, c.outputReportLength, c.featureReportLength})
      if (length == 1 && size < 2) __builtin_trap();
    if (c.linkCollectionNodes == 0) __builtin_trap();
  }
  const uint16_t length = info.collections.front().inputReportLength;
  std::vector<uint8_t> out(length);
  // The descriptor's own bytes as a report.
  const size_t take = size < 64 ? size : 64;
  const bool fit = os::ToInputReport({data, take}, info.reportIds, out);
  if (fit && take > length) __builtin_trap();
  return 0;
}
