// The station model: segments both ways and every primitive decoded.
#include <gtest/gtest.h>

#include "recorder.h"
#include "sim/base_station.h"

namespace eni_test {
namespace {

// Checks the simulated base station on its own. Segment splits a message into reports and
// Reassembler joins them back. The host-side and station-side decoders turn byte strings into
// primitives, which Describe names and Encode writes back byte for byte. BaseStation takes reports
// from the host, counting what it cannot decode or continue. Every message length up to
// kMaxMessageBytes splits into one report per six bytes, so 13 bytes take (13 + 5) / 6 = 3
// reports, and 253 bytes give none.
TEST(BaseStationModel, SegmentsAndReassemblesEveryLength) {
  for (size_t n = 1; n <= sim::kMaxMessageBytes; ++n) {
    std::vector<uint8_t> message(n);
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i * 7 + n);
    const auto reports = sim::Segment(message, 4);
    ASSERT_EQ(reports.size(), (n + 5) / 6) << n;
    sim::Reassembler r;
    std::vector<uint8_t> out;
    for (size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(r.Feed(reports[i], out), i + 1 == reports.size()) << n;
    EXPECT_EQ(out, message) << n;
    EXPECT_EQ(r.dropped(), 0u);
  }
  EXPECT_TRUE(sim::Segment(std::vector<uint8_t>(253, 1), 4).empty());
}

TEST(BaseStationModel, DecodesWhatTheHostSends) {
  const std::pair<std::string, std::string> cases[] = {
      {"12 03", "ALERT_cfm(3)"},
      {"22 03", "SETUP_cfm(3)"},
      {"23 00 01 80", "SETUP_ind(0, [80])"},
      {"23 01", "SETUP_ind(1)"},
      {"43 FF", "CONNECT_ind(255)"},
      {"32 02 35", "INFO_cfm(2, type 0x35)"},
      {"33 01 43 02 AA BB", "INFO_ind(1, type 0x43, [AA BB])"},
      {"33 01 01 07", "INFO_ind(1, [07])"},  // no info type
      {"33 01 00", "INFO_ind(1, [])"},
      {"52 04", "RELEASE_cfm(4)"},
      {"53 01 01 10", "RELEASE_ind(1, [10])"},
      {"A0 01 01 55", "Codec(1, [55])"},
      {"B0 02", "Audio(2)"},
      {"C0 02", "Antenna(2)"},
      {"F0 02 02 34 12", "Facility(2, [34 12])"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    sim::Primitive p;
    ASSERT_TRUE(sim::DecodeFromHost(Bytes(bytes), p));
    EXPECT_EQ(sim::Describe(p), expected);
    EXPECT_EQ(Hex(sim::Encode(p)), bytes);  // and back
  }
  sim::Primitive f;
  ASSERT_TRUE(sim::DecodeFromHost(Bytes("F0 02 02 34 12"), f));
  // The payload 34 12 reads as 0x1234, so facility() takes the first byte as the low one.
  EXPECT_EQ(f.facility(), 0x1234);
  // Rejected inputs: empty or cut-off bytes, a trailing byte, length bytes that disagree with the
  // payload, a station-side code (11) and a facility with one byte.
  for (const char* bad : {"", "12", "12 03 00", "53 01 02 10", "33 01 43 05 AA", "11 01", "F0 02 01 34"}) {
    sim::Primitive p;
    EXPECT_FALSE(sim::DecodeFromHost(Bytes(bad), p)) << bad;
  }
}

// The station-side codes decode and round-trip the same way.
TEST(BaseStationModel, DecodesWhatTheStationSends) {
  const std::pair<std::string, std::string> cases[] = {
      {"11 05", "ALERT_req(5)"},
      {"21 01 02 80 01", "SETUP_req(1, [80 01])"},
      {"24 06", "SETUP_res(6)"},
      {"31 02 43 01 61", "INFO_req(2, type 0x43, [61])"},
      {"34 02 35 00", "INFO_res(2, type 0x35, [])"},
      {"44 03", "CONNECT_res(3)"},
      {"51 03 01 10", "RELEASE_req(3, [10])"},
      {"54 03", "RELEASE_res(3)"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    sim::Primitive p;
    ASSERT_TRUE(sim::DecodeFromStation(Bytes(bytes), p));
    EXPECT_EQ(sim::Describe(p), expected);
    EXPECT_EQ(Hex(sim::Encode(p)), bytes);
  }
}

// The first two reports join into one INFO_ind whose payload gains the CC from the second. A whole
// report that holds no primitive counts as undecodable, and a continuation with nothing started
// counts as a dropped segment. ReleaseRequest then sends exactly one report to the host through
// toHost.
TEST(BaseStationModel, TakesFeatureReportsAndCountsWhatDoesNotDecode) {
  sim::BaseStation station;
  std::vector<std::string> out;
  station.toHost = [&](std::span<const uint8_t> r) { out.push_back(Hex(r.data(), r.size())); };
  station.FromHost(Bytes("04 C1 33 01 43 03 AA BB"));
  station.FromHost(Bytes("04 01 CC 00 00 00 00 00"));
  station.FromHost(Bytes("04 82 99 01 00 00 00 00"));  // whole, but no primitive
  station.FromHost(Bytes("04 01 CC 00 00 00 00 00"));  // nothing to continue
  ASSERT_EQ(station.received.size(), 1u);
  EXPECT_EQ(sim::Describe(station.received[0]), "INFO_ind(1, type 0x43, [AA BB CC])");
  EXPECT_EQ(station.undecodable(), 1u);
  EXPECT_EQ(station.droppedSegments(), 1u);
  EXPECT_TRUE(station.ReleaseRequest(3, 0x10));
  EXPECT_EQ(out, std::vector<std::string>{"04 84 51 03 01 10 00 00"});
}

}  // namespace
}  // namespace eni_test
