// Report descriptors: usage of the top-level collection and report lengths
// counted the way the driver's platform counts them, and the refusal of
// malformed ones.
#include <gtest/gtest.h>

#include "os/hid_descriptor.h"
#include "recorder.h"
#include "sim/base_station.h"

namespace eni_test {
namespace {

// Expected results for one descriptor: usage of the first top-level collection, the longest input,
// output and feature report in bytes counting the report id byte, and whether report ids are used.
struct Parsed {
  const char* name;
  std::string descriptor;
  uint16_t usagePage, usage, input, output, feature;
  bool reportIds;
};

TEST(HidDescriptor, UsageAndReportLengths) {
  // Traced from the first case: report size 8 bits times count 7 is 7 bytes, plus one for the id,
  // so 8 for input and feature alike; the keyboard's output is 5 + 3 bits, one byte, plus the id
  // byte 0, so 2.
  const Parsed cases[] = {
      {"numbered: 7 data bytes plus the id", "05 0B 09 01 A1 01 85 04 75 08 95 07 81 02 B1 02 C0", 0x0B, 1, 8, 0, 8, true},
      {"unnumbered keyboard: id byte 0 still counts",
       "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01"
       " 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01 95 06 75 08 81 00 C0",
       1, 6, 9, 2, 0, false},
      {"the longest report of a type wins",
       "05 0B 09 01 A1 01 85 01 75 08 95 03 81 02 85 02 95 0A 81 02 C0", 0x0B, 1, 11, 0, 0, true},
      {"bits round up to bytes", "06 00 FF 09 01 A1 01 75 01 95 03 81 02 C0", 0xFF00, 1, 2, 0, 0, false},
      {"a four-byte usage names its own page", "06 00 FF 0B 01 00 0B 00 A1 01 75 08 95 01 B1 02 C0", 0x0B, 1, 0, 0, 2,
       false},
      {"push and pop", "05 0B 09 01 A1 01 75 08 A4 75 10 95 01 81 02 B4 95 02 91 02 C0", 0x0B, 1, 3, 3, 0, false},
      {"a long item is skipped", "FE 02 10 AA BB 05 0B 09 01 A1 01 75 08 95 01 81 02 C0", 0x0B, 1, 2, 0, 0, false},
      {"the first top-level collection describes the device",
       "05 0B 09 01 A1 01 85 01 75 08 95 07 81 02 C0 05 01 09 02 A1 01 85 02 95 20 81 02 C0", 0x0B, 1, 8, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    os::HidDescriptorInfo info;
    ASSERT_TRUE(os::ParseHidDescriptor(Bytes(c.descriptor), info));
    // Only the first collection is checked; the last case shows that a later one does not change
    // it.
    const os::HidCapabilities& caps = info.collections.front();
    EXPECT_EQ(caps.usagePage, c.usagePage);
    EXPECT_EQ(caps.usage, c.usage);
    EXPECT_EQ(caps.inputReportLength, c.input);
    EXPECT_EQ(caps.outputReportLength, c.output);
    EXPECT_EQ(caps.featureReportLength, c.feature);
    EXPECT_EQ(info.reportIds, c.reportIds);
  }
  // The simulated station's own descriptor yields one value capability for input and one for
  // feature.
  os::HidDescriptorInfo station;
  ASSERT_TRUE(os::ParseHidDescriptor(sim::BaseStation::ReportDescriptor(), station));
  EXPECT_EQ(station.collections.front().inputValueCaps, 1);
  EXPECT_EQ(station.collections.front().featureValueCaps, 1);
}

TEST(HidDescriptor, RefusesMalformedOnes) {
  // 33 collections nested inside one another, each one closed, still refused as too deep.
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += "A1 00 ";
  for (int i = 0; i < 33; ++i) deep += "C0 ";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"item cut short", "05 0B 09 01 A1 01 75 08 95 07 81"},
      {"long item cut short", "FE 05 10 AA"},
      {"reserved item type", "05 0B 09 01 A1 01 0C C0"},
      {"end without collection", "05 0B 09 01 C0"},
      {"collection never closed", "05 0B 09 01 A1 01 75 08 95 01 81 02"},
      {"data outside every collection", "75 08 95 01 81 02 05 0B 09 01 A1 01 C0"},
      {"report id 0", "05 0B 09 01 A1 01 85 00 75 08 95 01 81 02 C0"},
      {"report id above 255", "05 0B 09 01 A1 01 86 00 01 75 08 95 01 81 02 C0"},
      {"numbered and unnumbered mixed", "05 0B 09 01 A1 01 75 08 95 01 81 02 85 01 81 02 C0"},
      {"pop without push", "05 0B 09 01 A1 01 B4 C0"},
      {"a report too long for the lengths", "05 0B 09 01 A1 01 76 00 01 96 00 30 81 02 81 02 81 02 C0"},
      {"nesting too deep", deep},
  };
  for (const auto& [name, descriptor] : cases) {
    SCOPED_TRACE(name);
    os::HidDescriptorInfo info;
    EXPECT_FALSE(os::ParseHidDescriptor(Bytes(descriptor), info));
  }
  std::vector<uint8_t> huge(os::kMaxHidDescriptorBytes + 1, 0);  // 0x00: a main item of no data
  const auto station = sim::BaseStation::ReportDescriptor();
  // The station's descriptor at the front keeps the content valid, so only the size decides: one
  // byte over the limit is refused, and at exactly the limit the same bytes parse.
  std::copy(station.begin(), station.end(), huge.begin());
  os::HidDescriptorInfo info;
  EXPECT_FALSE(os::ParseHidDescriptor(huge, info));
  huge.pop_back();
  EXPECT_TRUE(os::ParseHidDescriptor(huge, info));
}

// ToInputReport turns what a platform read into the numbered eight-byte layout that the segment
// parser reads.
TEST(HidDescriptor, InputReportsTakeTheCommonLayout) {
  struct Case {
    const char* name;
    std::string raw;
    bool reportIds;
    std::string out;  // empty: refused
  };
  const Case cases[] = {
      {"numbered, whole", "04 82 11 05 00 00 00 00", true, "04 82 11 05 00 00 00 00"},
      {"numbered, short: zero-filled", "04 82 11", true, "04 82 11 00 00 00 00 00"},
      {"unnumbered: id 0 in front", "82 11 05 00 00 00 00", false, "00 82 11 05 00 00 00 00"},
      {"too long", "04 82 11 05 00 00 00 00 00", true, ""},
      {"unnumbered, too long", "82 11 05 00 00 00 00 00", false, ""},
      {"empty", "", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts as eight EE bytes so a refusal can be seen to leave it untouched; eight bytes is
    // all the room there is, so 9 numbered bytes, or 8 unnumbered ones plus the id 0, are too
    // long.
    std::vector<uint8_t> out(8, 0xEE);
    const bool ok = os::ToInputReport(Bytes(c.raw), c.reportIds, out);
    EXPECT_EQ(ok, !c.out.empty());
    EXPECT_EQ(Hex(out), c.out.empty() ? "EE EE EE EE EE EE EE EE" : c.out);
  }
}

}  // namespace
}  // namespace eni_test
