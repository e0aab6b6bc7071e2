// Initialisation, and the station going and coming back.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace eni_test {
namespace {

// No SetUp: each test chooses whether to Start, or to arrange the devices before Init.
class Link : public ::testing::Test, public DriverFixture {};

// The link reports as the driver delivers them: INFO_req to handset 0 with info type 52 and a
// one-byte field, 01 for lost and 00 for restored.
const std::string kLost = "INFO_req(0,52,[01 01])";
const std::string kRestored = "INFO_req(0,52,[01 00])";

TEST_F(Link, LostOnceOnRemovalNoReadsUntilBackThenRestoredOnce) {
  Start();
  device->Unplug();
  RunFor(10);
  EXPECT_EQ(rec.Messages(), std::vector<std::string>{kLost});
  EXPECT_TRUE(driver.linkLost());
  // Reads are counted from here: while the station is gone the driver must not read at all.
  const uint64_t reads = device->reads();

  RunFor(500);
  EXPECT_EQ(rec.Messages(), std::vector<std::string>{kLost});
  EXPECT_EQ(device->reads(), reads);
  driver.AlertCfm(1);  // to the stale handle: dropped
  EXPECT_TRUE(station.received.empty());

  device->Plug();
  station.Alert(2);  // waits for polling to resume
  RunFor(10);
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{kLost, kRestored}));
  // The read count is unchanged: the run that finds the station again reports it and reads nothing
  // yet; the waiting ALERT_req comes on the run after.
  EXPECT_EQ(device->reads(), reads);
  RunFor(10);
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{kLost, kRestored, "ALERT_req(2)"}));
  driver.AlertCfm(2);
  EXPECT_EQ(station.received, std::vector<sim::Primitive>{sim::Bare(sim::kAlertCfm, 2)});
  RunFor(500);
  EXPECT_EQ(rec.Messages().size(), 3u);
}

TEST_F(Link, AMessageCutByRemovalIsNotFinishedAfterTheReturn) {
  Start();
  // A first segment announcing one more; its last segment arrives only after the station went and
  // came back, when it is a continuation without a start.
  Input({"04 C1 31 02 43 03 61 62"});
  RunFor(10);
  device->Unplug();
  RunFor(20);
  device->Plug();
  RunFor(10);
  Input({"04 01 63 00 00 00 00 00"});
  RunFor(10);
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{kLost, kRestored}));
}

TEST_F(Link, AStationFoundAfterALossIsReadWhateverItsReportLength) {
  Start();
  device->Unplug();
  RunFor(10);
  // The station's layout with 299 input bytes: reports longer than the
  // first station's whole read buffer.
  auto* wide = hid.AddDevice(
      "wide", Bytes("05 0B 09 01 A1 01 85 04 06 00 FF 15 00 26 FF 00 75 08 96 2B 01 09 01 81 02 95 07 09 02 B1 02 C0"));
  ASSERT_NE(wide, nullptr);
  // One id byte plus 0x12B, 299 input bytes, gives 300.
  ASSERT_EQ(wide->caps().inputReportLength, 300);
  RunFor(10);
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{kLost, kRestored}));
  wide->SendInput(Bytes("04 82 11 05"));
  RunFor(30);
  EXPECT_EQ(wide->queued(), 0u);  // read, and dropped as no segment
  EXPECT_EQ(rec.Messages().size(), 2u);
}

TEST_F(Link, InitWhileLostReportsRestoredAtTheNextRun) {
  Start();
  device->Unplug();
  RunFor(10);
  device->Plug();
  ASSERT_TRUE(Init());  // the link-lost state stays
  RunFor(10);
  // Ready comes from the second Init, restored only at the timer run after it.
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{kLost, "Ready", kRestored}));
}

TEST_F(Link, InitOpensTheFirstStationThatCanCarrySegments) {
  // A telephony device of another usage, then one whose feature report is
  // too short for a segment, then two stations: the first of these wins.
  std::vector<uint8_t> other(sim::BaseStation::ReportDescriptor().begin(), sim::BaseStation::ReportDescriptor().end());
  // Changes the top-level usage, so this device is not taken for a station.
  other[3] = 0x02;
  std::vector<uint8_t> shortFeature(sim::BaseStation::ReportDescriptor().begin(),
                                    sim::BaseStation::ReportDescriptor().end());
  shortFeature.insert(shortFeature.begin() + 26, {0x95, 0x06});  // 6 feature bytes
  os::fake::FakeHid local;
  // The driver finds devices through the platform's HID service, so pointing it at local hides the
  // fixture's station.
  platform.services.hid = &local;
  ASSERT_NE(local.AddDevice("other usage", other), nullptr);
  auto* tooShort = local.AddDevice("short feature", shortFeature);
  ASSERT_NE(tooShort, nullptr);
  // The 7 counts the id byte: six feature bytes, one fewer than a segment carries.
  ASSERT_EQ(tooShort->caps().featureReportLength, 7);
  auto* first = local.AddDevice("first", sim::BaseStation::ReportDescriptor());
  auto* second = local.AddDevice("second", sim::BaseStation::ReportDescriptor());
  ASSERT_TRUE(Init());
  first->SendInput(Bytes("04 82 11 01 00 00 00 00"));
  second->SendInput(Bytes("04 82 11 02 00 00 00 00"));
  RunFor(10);
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"Ready", "ALERT_req(1)"}));
  EXPECT_EQ(driver.device().GetFeatureReportLength(), 8);
  EXPECT_EQ(local.openHandles(), 1u);  // the refused ones are closed again
  // Pointed back before local is destroyed at the end of the test.
  platform.services.hid = &hid;
}

TEST_F(Link, AStationCollectionAfterAnotherIsFound) {
  os::fake::FakeHid local;
  platform.services.hid = &local;
  auto* combo = local.AddDevice(
      "combo", Bytes("05 01 09 06 A1 01 85 01 75 08 95 07 81 02 C0 "
                     "05 0B 09 01 A1 01 85 04 06 00 FF 15 00 26 FF 00 75 08 95 07 09 01 81 02 09 02 B1 02 C0"));
  ASSERT_NE(combo, nullptr);
  ASSERT_TRUE(Init());
  combo->SendInput(Bytes("01 82 11 07 00 00 00 00"));  // the keyboard's: not the station's to read
  combo->SendInput(Bytes("04 82 11 02 00 00 00 00"));
  RunFor(10);
  // Only the station collection's report reaches the driver, and the keyboard collection in front
  // of it did not stop the station from being found.
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"Ready", "ALERT_req(2)"}));
  platform.services.hid = &hid;
}

// Each case has its own fixture, so one case's failure state cannot reach the next.
TEST(LinkInit, FailsSafely) {
  struct Case {
    const char* name;
    std::function<void(DriverFixture&)> arrange;
    bool table;
  };
  const Case cases[] = {
      {"no HID service", [](DriverFixture& f) { f.platform.services.hid = nullptr; }, true},
      {"the HID service does not load", [](DriverFixture& f) { f.hid.loadFails = true; }, true},
      {"no station", [](DriverFixture& f) { f.device->Unplug(); }, true},
      {"no callback table", [](DriverFixture&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverFixture f;
    ASSERT_TRUE(f.Init());  // a running driver first: a failed Init stops its timer
    ASSERT_EQ(f.platform.timers.count(), 1u);
    c.arrange(f);
    EXPECT_EQ(f.driver.Init(c.table ? &f.table : nullptr), 0);
    EXPECT_EQ(f.platform.timers.count(), 0u);
    EXPECT_FALSE(f.driver.busy());
    // Only the first Init's Ready: the failing Init reports nothing.
    EXPECT_EQ(f.rec.Messages(), std::vector<std::string>{"Ready"});
    f.driver.AlertCfm(1);  // sending after a failure never crashes
  }
}

TEST_F(Link, InitAgainKeepsOneDriverTimerAndCopiesTheTable) {
  {
    EniCallbackTable temporary = Recorder::Table();
    ASSERT_EQ(driver.Init(&temporary), 1);
  }  // the table need not outlive the call
  ASSERT_EQ(driver.Init(&table), 1);
  // Two Inits leave a single driver timer running.
  EXPECT_EQ(platform.timers.count(), 1u);
  station.Alert(4);
  RunFor(20);
  // One Ready per Init, then the station's message delivered once.
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"Ready", "Ready", "ALERT_req(4)"}));
}

TEST_F(Link, SendingBeforeInitDropsTheMessage) {
  // Without Init there is no device: both sends are dropped, nothing is sent, and the driver is
  // not left busy.
  driver.AlertCfm(1);
  driver.InfoInd(1, 0x43, Bytes("02 01 02").data());
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(driver.busy());
}

}  // namespace
}  // namespace eni_test
