// The HID report descriptor parser shared by every backend, with the rules
// by which report lengths are counted (longest report of each type plus one
// byte for the report id, which is 0 when the device declares none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "os/hid.h"

namespace os {

// Larger descriptors are refused, as the kernel does.
inline constexpr size_t kMaxHidDescriptorBytes = 4096;

struct HidDescriptorInfo {
  // One entry per top-level collection, in descriptor order.
  std::vector<HidCapabilities> collections;
  // For each top-level collection, the ids of its input reports, ascending
  // (0 when the device numbers none).
  std::vector<std::vector<uint8_t>> inputReportIds;
  bool reportIds = false;  // the device numbers its reports
};

// The top-level collection an input report belongs to, by its id byte (the
// common layout's first byte); -1 when none declares it.
int CollectionOfInput(const HidDescriptorInfo& info, uint8_t reportId);

// Parses a report descriptor. False when it is malformed: cut short, a
// reserved item type, an unbalanced collection or pop, nesting deeper than
// the parser allows, a data item outside every collection, report id 0 or
// above 255, numbered and unnumbered reports mixed, a report longer than
// 65534 bytes, or no top-level collection at all.
bool ParseHidDescriptor(std::span<const uint8_t> descriptor, HidDescriptorInfo& info);

// Brings one input report as the device delivered it (with its id byte only
// when the device numbers its reports) into the common layout: id first,
// exactly out.size() bytes, zero-filled. False, and `out` untouched, when the
// report is empty or longer than that layout holds.
bool ToInputReport(std::span<const uint8_t> raw, bool reportIds, std::span<uint8_t> out);

}  // namespace os
