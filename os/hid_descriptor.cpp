/*
 * Walks a HID report descriptor item by item. It keeps the global state, with its push stack, and
 * the locals for the next main item, and starts a TopCollection at each collection opened at depth
 * 0. Data items add bits to their top collection per report kind and id, and bump its button or
 * value counts. After the walk, the lengths come from the longest report of each kind.
 * CollectionOfInput and ToInputReport then apply the parsed ids and the id flag to live reports.
 */
#include "os/hid_descriptor.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace os {
namespace {

constexpr int kMaxCollectionDepth = 32;
constexpr size_t kMaxPushDepth = 16;
constexpr uint32_t kMaxReportSize = 256;     // bits of one field
constexpr uint32_t kMaxReportCount = 12288;  // fields of one item
constexpr uint64_t kMaxReportBytes = 0xFFFE;  // so that the id byte still fits 16 bits

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };
enum MainTag : uint8_t { kInput = 0x8, kOutput = 0x9, kCollection = 0xA, kFeature = 0xB, kEndCollection = 0xC };
enum GlobalTag : uint8_t { kUsagePage = 0x0, kReportSize = 0x7, kReportId = 0x8, kReportCount = 0x9, kPush = 0xA, kPop = 0xB };
enum LocalTag : uint8_t { kUsage = 0x0, kUsageMinimum = 0x1, kUsageMaximum = 0x2 };

struct Globals {
  uint32_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint32_t reportId = 0;
};

struct Locals {
  bool haveUsage = false;
  uint32_t firstUsage = 0;  // page in the high 16 bits
  uint32_t entries = 0;     // usages and usage ranges named for the next main item
  bool openMinimum = false;
};

// Bits per report id of one report type inside one top-level collection.
using ReportBits = std::map<uint32_t, uint64_t>;

struct TopCollection {
  HidCapabilities caps;
  ReportBits bits[3];  // input, output, feature
};

// Item data is little-endian: bytes 0x34 0x12 give 0x1234, and size 0 gives 0.
uint32_t UnsignedData(const uint8_t* data, int size) {
  uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | data[i];
  return v;
}

uint16_t LengthOf(const ReportBits& bits) {
  if (bits.empty()) return 0;
  uint64_t longest = 0;
  // Bits are rounded up to whole bytes per id. Id 1 with 12 bits and id 2 with 24 bits give max(2,
  // 3) = 3, plus the id byte, 4.
  for (const auto& [id, n] : bits) longest = std::max(longest, (n + 7) / 8);
  return static_cast<uint16_t>(longest + 1);
}

// Saturates at 0xFFFF instead of wrapping.
uint16_t Bump(uint16_t count, uint32_t by) {
  return static_cast<uint16_t>(std::min<uint32_t>(0xFFFF, count + by));
}

}  // namespace

bool ParseHidDescriptor(std::span<const uint8_t> d, HidDescriptorInfo& info) {
  info = HidDescriptorInfo{};
  if (d.size() > kMaxHidDescriptorBytes) return false;

  Globals globals;
  std::vector<Globals> pushed;
  Locals locals;
  std::vector<TopCollection> tops;
  int depth = 0;
  bool sawReportId = false;
  bool sawUnnumbered = false;

  size_t at = 0;
  while (at < d.size()) {
    const uint8_t prefix = d[at];
    if (prefix == 0xFE) {  // long item: size, tag, data; no long items are defined
      if (d.size() - at < 3) return false;
      const size_t size = d[at + 1];
      // Skipped whole, but only when its declared data fits in what is left.
      if (d.size() - at - 3 < size) return false;
      at += 3 + size;
      continue;
    }
    // Size code 3 means four bytes. For 0x75 0x08: size 1, type 1 (global), tag 7 (report size),
    // value 8.
    const int size = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    // at is below d.size(), so this subtraction cannot wrap; an item cut short fails the parse.
    if (d.size() - at - 1 < static_cast<size_t>(size)) return false;
    const uint8_t* data = d.data() + at + 1;
    const uint32_t value = UnsignedData(data, size);
    at += 1 + static_cast<size_t>(size);

    switch (type) {
      // Locals apply to the next main item only and are reset after every main item, collections
      // included.
      case kMain: {
        if (tag == kCollection) {
          if (depth >= kMaxCollectionDepth) return false;
          // Without a local usage, the collection gets the current page with usage 0.
          const uint32_t usage = locals.haveUsage ? locals.firstUsage : (globals.usagePage << 16);
          if (depth == 0) {
            TopCollection top;
            top.caps.usagePage = static_cast<uint16_t>(usage >> 16);
            top.caps.usage = static_cast<uint16_t>(usage & 0xFFFF);
            tops.push_back(top);
          }
          // Every collection, nested or not, counts toward the node count of the top collection it
          // lies in.
          auto& nodes = tops.back().caps.linkCollectionNodes;
          nodes = Bump(nodes, 1);
          ++depth;
        } else if (tag == kEndCollection) {
          if (depth == 0) return false;
          --depth;
        } else if (tag == kInput || tag == kOutput || tag == kFeature) {
          if (depth == 0) return false;
          const int kind = tag == kInput ? 0 : tag == kOutput ? 1 : 2;
          if (globals.reportId == 0) sawUnnumbered = true;
          TopCollection& top = tops.back();
          uint64_t& bits = top.bits[kind][globals.reportId];
          // Bits pile up per report id: report size 8 with count 2 adds 16 bits. Constant padding
          // counts here too, though it adds no caps below.
          bits += uint64_t{globals.reportSize} * globals.reportCount;
          if ((bits + 7) / 8 > kMaxReportBytes) return false;
          const bool constant = value & 0x01;
          const bool variable = value & 0x02;
          if (!constant) {
            // One cap for each usage or usage range named, and at least one. An array or a one-bit
            // field counts as buttons; anything else counts as values.
            const uint32_t caps = std::max<uint32_t>(1, locals.entries);
            const bool button = !variable || globals.reportSize == 1;
            uint16_t* counts[3][2] = {{&top.caps.inputButtonCaps, &top.caps.inputValueCaps},
                                      {&top.caps.outputButtonCaps, &top.caps.outputValueCaps},
                                      {&top.caps.featureButtonCaps, &top.caps.featureValueCaps}};
            uint16_t& count = *counts[kind][button ? 0 : 1];
            count = Bump(count, caps);
          }
        }
        // Other main tags are reserved and carry no report data.
        locals = Locals{};
        break;
      }
      case kGlobal:
        switch (tag) {
          case kUsagePage: globals.usagePage = value & 0xFFFF; break;
          case kReportSize:
            if (value > kMaxReportSize) return false;
            globals.reportSize = value;
            break;
          case kReportCount:
            if (value > kMaxReportCount) return false;
            globals.reportCount = value;
            break;
          case kReportId:
            // Id 0 is kept to mean unnumbered, so a declared id must be 1 to 255.
            if (value == 0 || value > 255) return false;
            globals.reportId = value;
            sawReportId = true;
            break;
          case kPush:
            if (pushed.size() >= kMaxPushDepth) return false;
            pushed.push_back(globals);
            break;
          case kPop:
            if (pushed.empty()) return false;
            globals = pushed.back();
            pushed.pop_back();
            break;
          default: break;  // logical and physical ranges, units: no bearing on lengths
        }
        break;
      case kLocal: {
        // A usage of up to two bytes takes the current page; four bytes name both.
        const uint32_t usage = size == 4 ? value : (globals.usagePage << 16) | (value & 0xFFFF);
        // The first Usage or Usage Minimum names the collection that follows.
        if (tag == kUsage || tag == kUsageMinimum) {
          if (!locals.haveUsage) {
            locals.haveUsage = true;
            locals.firstUsage = usage;
          }
        }
        // A Usage Minimum and Maximum pair counts as one entry; a Maximum without an open Minimum
        // adds nothing.
        if (tag == kUsage) {
          locals.entries = std::min<uint32_t>(locals.entries + 1, 0xFFFF);
        } else if (tag == kUsageMinimum) {
          locals.openMinimum = true;
        } else if (tag == kUsageMaximum && locals.openMinimum) {
          locals.openMinimum = false;
          locals.entries = std::min<uint32_t>(locals.entries + 1, 0xFFFF);
        }
        break;
      }
      default:
        return false;
    }
  }

  if (depth != 0 || tops.empty()) return false;
  if (sawReportId && sawUnnumbered) return false;
  info.reportIds = sawReportId;
  for (TopCollection& top : tops) {
    std::vector<uint8_t> ids;
    // std::map keeps the ids ascending, which binary_search in CollectionOfInput relies on. An
    // unnumbered device lists just 0.
    for (const auto& [id, n] : top.bits[0]) ids.push_back(static_cast<uint8_t>(id));
    info.inputReportIds.push_back(std::move(ids));
    top.caps.inputReportLength = LengthOf(top.bits[0]);
    top.caps.outputReportLength = LengthOf(top.bits[1]);
    top.caps.featureReportLength = LengthOf(top.bits[2]);
    info.collections.push_back(top.caps);
  }
  return true;
}

int CollectionOfInput(const HidDescriptorInfo& info, uint8_t reportId) {
  for (size_t i = 0; i < info.inputReportIds.size(); ++i) {
    const auto& ids = info.inputReportIds[i];
    // The first collection that declares the id wins.
    if (std::binary_search(ids.begin(), ids.end(), reportId)) return static_cast<int>(i);
  }
  return -1;
}

bool ToInputReport(std::span<const uint8_t> raw, bool reportIds, std::span<uint8_t> out) {
  if (raw.empty() || out.empty()) return false;
  // Without numbered reports, the raw data starts after byte 0, which stays 0 as the id. For
  // example, with out of 9 bytes and raw of 5: out[0] = 0, out[1..5] = raw, out[6..8] = 0.
  const size_t skip = reportIds ? 0 : 1;
  // out is not empty here, so out.size() - skip cannot wrap. The check comes before the fill, so
  // out is left untouched on failure.
  if (raw.size() > out.size() - skip) return false;
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::memcpy(out.data() + skip, raw.data(), raw.size());
  return true;
}

}  // namespace os
