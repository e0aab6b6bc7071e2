// Primitives to the station byte for byte, and the station's segments put
// back together, including every way a message can fail to add up.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace eni_test {
namespace {

// Each test begins after Start: the driver is initialised, its first timer run is over and the
// recorder holds no events yet.
class Frames : public ::testing::Test, public DriverFixture {
 protected:
  void SetUp() override { Start(); }
};

// One send case: a call on the driver and the hex of every feature report it must produce, in
// order; an empty list means nothing may be sent.
struct SendCase {
  const char* name;
  std::function<void(eni::Driver&)> send;
  std::vector<std::string> reports;
};

// A length-prefixed data field as the driver takes it: the first byte counts the bytes that
// follow, so Field({0}) is an empty field, not a missing one.
std::vector<uint8_t> Field(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST_F(Frames, SendsEachPrimitiveByteForByte) {
  // Sizes traced: d9 is 10 bytes, so INFO_ind carries 33 01 43 plus 10, 13 bytes in all, six in
  // the first segment, six in the next and one in the last; abc makes SETUP_ind 23 01 plus 4, 6
  // bytes, which fit one segment.
  const auto d9 = Field({9, 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8});
  const auto abc = Field({3, 0x31, 0x32, 0x33});
  const auto ring = Field({1, 0x80});
  const auto three = Field({3, 0xAA, 0xBB, 0xCC});
  const auto one = Field({1, 0x07});
  const auto empty = Field({0});
  const SendCase cases[] = {
      {"ALERT_cfm to 3", [](eni::Driver& d) { d.AlertCfm(3); }, {"04 82 12 03 00 00 00 00"}},
      {"RELEASE_ind cause 0x10", [](eni::Driver& d) { d.ReleaseInd(1, 0x10); }, {"04 84 53 01 01 10 00 00"}},
      {"Facility 0x1234", [](eni::Driver& d) { d.Facility(2, 0x1234); }, {"04 85 F0 02 02 34 12 00"}},
      {"SETUP_ind, six bytes in one segment", [&](eni::Driver& d) { d.SetupInd(1, abc.data()); },
       {"04 86 23 01 03 31 32 33"}},
      {"ring request", [&](eni::Driver& d) { d.SetupInd(0, ring.data()); }, {"04 84 23 00 01 80 00 00"}},
      {"INFO_cfm without data", [](eni::Driver& d) { d.InfoCfm(2, 0x35, nullptr); }, {"04 83 32 02 35 00 00 00"}},
      {"INFO_ind of three segments", [&](eni::Driver& d) { d.InfoInd(1, 0x43, d9.data()); },
       {"04 C2 33 01 43 09 D0 D1", "04 41 D2 D3 D4 D5 D6 D7", "04 01 D8 00 00 00 00 00"}},
      {"seven bytes make two segments", [&](eni::Driver& d) { d.InfoInd(1, 0x43, three.data()); },
       {"04 C1 33 01 43 03 AA BB", "04 01 CC 00 00 00 00 00"}},
      {"info type 0 sends no type byte", [&](eni::Driver& d) { d.InfoInd(1, 0, one.data()); },
       {"04 84 33 01 01 07 00 00"}},
      {"INFO_cfm of a link report sends nothing", [&](eni::Driver& d) { d.InfoCfm(0, 0x52, one.data()); }, {}},
      {"no data field, no length byte", [](eni::Driver& d) { d.SetupInd(1, nullptr); }, {"04 82 23 01 00 00 00 00"}},
      {"empty data field, length byte 0", [&](eni::Driver& d) { d.SetupInd(1, empty.data()); },
       {"04 83 23 01 00 00 00 00"}},
      {"handset 255", [](eni::Driver& d) { d.ConnectInd(255); }, {"04 82 43 FF 00 00 00 00"}},
      {"SETUP_cfm", [](eni::Driver& d) { d.SetupCfm(4); }, {"04 82 22 04 00 00 00 00"}},
      {"RELEASE_cfm", [](eni::Driver& d) { d.ReleaseCfm(4); }, {"04 82 52 04 00 00 00 00"}},
      {"Codec", [](eni::Driver& d) { d.Codec(1, 0x55); }, {"04 84 A0 01 01 55 00 00"}},
      {"Audio", [](eni::Driver& d) { d.Audio(2); }, {"04 82 B0 02 00 00 00 00"}},
      {"Antenna", [](eni::Driver& d) { d.Antenna(0); }, {"04 82 C0 00 00 00 00 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each call, so a case sees only its own reports.
    sent.clear();
    c.send(driver);
    EXPECT_EQ(SentHex(), c.reports);
  }
  // After all the sends, whatever they were, the driver must be idle again.
  EXPECT_FALSE(driver.busy());
}

TEST_F(Frames, LongestMessageIs42SegmentsAndOneMoreByteIsNotSent) {
  // A field of 248 data bytes plus its length byte; with the code, handset and info type the
  // message is 252 bytes, which at six bytes per segment is exactly 42 segments.
  std::vector<uint8_t> field(249, 0x5A);
  field[0] = 248;  // 3 + 249 = 252 bytes
  driver.InfoInd(1, 0x43, field.data());
  ASSERT_EQ(sent.size(), 42u);
  // The first header announces the 41 segments still to come, each continuation counts down, and
  // the last one gives its 6 bytes as a count instead.
  EXPECT_EQ(Hex(sent.front()), "04 E9 33 01 43 F8 5A 5A");
  EXPECT_EQ(Hex(sent[1]).substr(0, 5), "04 68");  // 40 still to come
  EXPECT_EQ(Hex(sent.back()), "04 06 5A 5A 5A 5A 5A 5A");
  // The station rebuilds one primitive from all 42 segments, with the 248 data bytes intact.
  ASSERT_EQ(station.received.size(), 1u);
  EXPECT_EQ(station.received[0].data.size(), 248u);

  sent.clear();
  // One more byte makes 253, which would take a 43rd segment; the driver then sends no segment at
  // all.
  field.push_back(0x5A);
  field[0] = 249;  // 253 bytes
  driver.InfoInd(1, 0x43, field.data());
  EXPECT_TRUE(sent.empty());
}

// One receive case: input reports fed in order and the recorder texts that must result; an empty
// list means every message is dropped.
struct ReceiveCase {
  const char* name;
  std::vector<std::string> reports;
  std::vector<std::string> delivered;
};

// Cuts a whole message into hex input reports with sim::Segment, so long cases need not be written
// segment by segment.
std::vector<std::string> Segments(std::vector<uint8_t> message) {
  std::vector<std::string> out;
  for (const auto& r : sim::Segment(message, 4)) out.push_back(Hex(r.data(), r.size()));
  return out;
}

// An INFO_req message of 4 + n bytes: code 0x31, handset, type, then a field of length byte n and
// n bytes counting up from 0x40.
std::vector<uint8_t> InfoReq(uint8_t handset, uint8_t type, size_t n) {
  std::vector<uint8_t> m{0x31, handset, type, static_cast<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) m.push_back(static_cast<uint8_t>(0x40 + i));
  return m;
}

// The recorder's text for the field InfoReq builds, such as [02 40 41] for n = 2, so the expected
// text follows n.
std::string DataOf(size_t n) {
  std::vector<uint8_t> d{static_cast<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(0x40 + i));
  return "[" + Hex(d) + "]";
}

TEST_F(Frames, ReassemblesAndDeliversWhatAddsUpAndDropsTheRest) {
  // ALERT_req needs only two bytes; padding it to 252 gives the longest allowed message, and the
  // tail is not passed on.
  std::vector<uint8_t> alert252{0x11, 0x05};
  alert252.resize(252, 0xEE);  // trailing bytes after a whole primitive are ignored
  // 43 segments, the first announcing 42 more.
  auto tooMany = Segments(alert252);
  // Offset 3 of the first report's hex text is its header byte: E9 becomes EA, announcing 42 more,
  // and the inserted 04 69 keeps the countdown unbroken, so the message is one segment over the
  // limit.
  tooMany[0].replace(3, 2, "EA");
  tooMany.insert(tooMany.begin() + 1, "04 69 EE EE EE EE EE EE");

  // Headers in these cases read as: bit 7 marks a first segment, bit 6 says more follow, and the
  // low bits give the segments still to come when bit 6 is set or the byte count otherwise; 82 11
  // 05 is thus a whole two-byte message.
  const ReceiveCase cases[] = {
      {"single", {"04 82 11 05 00 00 00 00"}, {"ALERT_req(5)"}},
      {"two segments", {"04 C1 31 02 43 03 61 62", "04 01 63 00 00 00 00 00"}, {"INFO_req(2,43,[03 61 62 63])"}},
      {"long: the largest data field", Segments(InfoReq(7, 0x43, 63)), {"INFO_req(7,43," + DataOf(63) + ")"}},
      {"longest message, 41 further segments", Segments(alert252), {"ALERT_req(5)"}},
      {"report id is not looked at", {"99 82 24 06 00 00 00 00"}, {"SETUP_res(6)"}},
      {"SETUP_req", {"00 85 21 01 02 80 01 00"}, {"SETUP_req(1,[02 80 01])"}},
      {"INFO_res", {"04 85 34 02 35 01 09 00"}, {"INFO_res(2,35,[01 09])"}},
      {"INFO_req without data field gets an empty one", {"04 83 31 01 43 00 00 00"}, {"INFO_req(1,43,[00])"}},
      {"CONNECT_res", {"04 82 44 03 00 00 00 00"}, {"CONNECT_res(3)"}},
      {"RELEASE_req delivers the byte after the length byte", {"04 84 51 03 01 10 00 00"}, {"RELEASE_req(3,16)"}},
      {"RELEASE_res", {"04 82 54 03 00 00 00 00"}, {"RELEASE_res(3)"}},
      {"handset 0 and 255", {"04 82 11 00 00 00 00 00", "04 82 11 FF 00 00 00 00"}, {"ALERT_req(0)", "ALERT_req(255)"}},
      // Failures: nothing of the broken message, the next one still arrives.
      {"cut off by a new first segment",
       {"04 C1 31 02 43 03 61 62", "04 82 11 05 00 00 00 00", "04 01 63 00 00 00 00 00"},
       {"ALERT_req(5)"}},
      {"continuation without a start", {"04 41 31 02 43 03 61 62", "04 01 63 00 00 00 00 00"}, {}},
      {"last segment too early",
       {"04 C2 31 02 43 09 61 62", "04 01 63 00 00 00 00 00", "04 82 11 05 00 00 00 00"},
       {"ALERT_req(5)"}},
      {"more segments than announced",
       {"04 C1 31 02 43 03 61 62", "04 40 63 00 00 00 00 00", "04 01 63 00 00 00 00 00",
        "04 82 11 05 00 00 00 00"},
       {"ALERT_req(5)"}},
      {"unknown code", {"04 82 99 01 00 00 00 00", "04 82 12 01 00 00 00 00"}, {}},
      {"first segment announcing 42 more", tooMany, {}},
      {"data field longer than the receive buffer", Segments(InfoReq(7, 0x43, 64)), {}},
      {"length byte larger than the message", {"04 85 31 01 43 05 61 00", "04 85 21 01 04 80 01 00"}, {}},
      {"count 0 or above 6 in a single segment", {"04 80 11 05 00 00 00 00", "04 87 11 05 00 00 00 00"}, {}},
      {"count 0 in a last segment", {"04 C1 31 02 43 03 61 62", "04 00 63 00 00 00 00 00"}, {}},
      {"first segment with more but none announced", {"04 C0 11 05 00 00 00 00", "04 01 00 00 00 00 00 00"}, {}},
      {"one byte is no primitive", {"04 81 11 00 00 00 00 00"}, {}},
      {"RELEASE_req with an empty field", {"04 83 51 03 00 00 00 00"}, {}},
      // Link reports come from the driver alone: the station cannot forge one.
      {"link report from the station", {"04 85 31 00 52 01 01 00"}, {}},
      {"link report to a handset", {"04 85 31 02 52 01 00 00"}, {}},
  };
  // All cases share one driver, so the trailing RELEASE_res(9) checks that no half-built message
  // or error state from a case reaches the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec.events.clear();
    for (const auto& r : c.reports) device->SendInput(Bytes(r));
    RunFor(10);
    EXPECT_EQ(rec.Messages(), c.delivered);
    // Whatever came before, the next message arrives whole.
    rec.events.clear();
    Input({"04 82 54 09 00 00 00 00"});
    RunFor(10);
    EXPECT_EQ(rec.Messages(), std::vector<std::string>{"RELEASE_res(9)"});
  }
}

// The callback pumps the loop itself: the nested run must deliver RELEASE_res(2) before the outer
// callback returns, which puts it between ALERT_req(1) and the end marker.
TEST_F(Frames, ACallbackThatSendsAndPumpsGetsTheNextMessageInsideIt) {
  rec.onAlert = [this](uint8_t h) {
    driver.AlertCfm(h);  // ends the busy state of the polling run
    RunFor(10);             // a nested timer run delivers what waits
    rec.Add("end of ALERT_req(" + std::to_string(h) + ")");
  };
  Input({"04 82 11 01 00 00 00 00", "04 82 54 02 00 00 00 00"});
  RunFor(10);
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"ALERT_req(1)", "RELEASE_res(2)", "end of ALERT_req(1)"}));
  // Only the ALERT_cfm sent from inside the callback reaches the station.
  ASSERT_EQ(station.received.size(), 1u);
  EXPECT_EQ(station.received[0], sim::Bare(sim::kAlertCfm, 1));
}

TEST_F(Frames, ReportsOfAnotherLengthAreReadAndDropped) {
  // The station's layout with 8 data bytes: 9-byte input reports.
  std::vector<uint8_t> d(sim::BaseStation::ReportDescriptor().begin(), sim::BaseStation::ReportDescriptor().end());
  d[19] = 0x08;  // input report count
  // Unplugged so that Init can find only the wide device.
  device->Unplug();
  auto* wide = hid.AddDevice("wide", d);
  ASSERT_NE(wide, nullptr);
  ASSERT_EQ(wide->caps().inputReportLength, 9);
  ASSERT_TRUE(Init());
  rec.events.clear();
  // A well-formed segment, but in a 9-byte report, so it is refused for its length.
  wide->SendInput(Bytes("04 82 11 05 00 00 00 00 00"));
  RunFor(30);
  EXPECT_EQ(rec.Messages(), std::vector<std::string>{});
  // Nothing queued: the reports were read off the device, not left waiting.
  EXPECT_EQ(wide->queued(), 0u);
}

TEST_F(Frames, AStationAnsweringAtOnceForeverDoesNotHoldTheThread) {
  // Every ALERT_cfm is answered by another ALERT_req before the send returns.
  station.onPrimitive = [this](const sim::Primitive& p) {
    if (p.code == sim::kAlertCfm) station.Alert(p.handset);
  };
  rec.recordTicks = false;
  // The driver side of the loop: each ALERT_req is answered at once, and the station answers that
  // with the next one.
  rec.onAlert = [this](uint8_t h) { driver.AlertCfm(h); };
  station.Alert(1);
  RunFor(100);  // returns: each run reads a bounded number of batches
  // More than 100 messages within ten timer runs, yet RunFor came back.
  EXPECT_GT(rec.events.size(), 100u);
}

}  // namespace
}  // namespace eni_test
