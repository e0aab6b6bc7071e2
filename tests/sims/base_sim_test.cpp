// base-sim's commands run against the station and its handsets behind a
// fake virtual device: the primitives the host gets, the displays printed
// when they change, the lists shown, unplugging and plugging in.
#include <gtest/gtest.h>

#include <algorithm>

#include "os/fake/fake.h"
#include "os/fake/vhid_device.h"
#include "sim/base_sim.h"

namespace {

using sim::Primitive;

// Every test gets a fresh BaseSim with two handsets behind a fake virtual HID device. What the
// simulator prints collects in `out`, and what the station sends the host piles up in
// `device.inputs` until Sent drains it.
class BaseSimTest : public ::testing::Test {
 protected:
  // ShowDisplays prints each handset's display once at the start, which is why `out` already holds
  // "1: Handset 1  [idle]" and "2: Handset 2  [idle]" before any test command runs.
  BaseSimTest() {
    std::string error;
    EXPECT_TRUE(base.Start(error)) << error;
    base.ShowDisplays();
  }

  // What the station sent the host since the last look.
  std::vector<std::string> Sent() {
    // Each input report goes through the Reassembler. A line is added only when Feed completes a
    // message and that message decodes, so a message split over several reports yields one line,
    // after its last report.
    std::vector<std::string> sent;
    for (const auto& report : device.inputs) {
      std::vector<uint8_t> message;
      Primitive p;
      if (fromStation.Feed(report, message) && sim::DecodeFromStation(message, p)) sent.push_back(sim::Describe(p));
    }
    // Clearing the inputs makes each call see only what came since the previous one; a
    // half-assembled message stays in `fromStation` until its remaining reports arrive.
    device.inputs.clear();
    return sent;
  }
  // A primitive from the host, as feature reports.
  void Host(const Primitive& p) {
    // The primitive is encoded once and cut into reports carrying the station's report id, then
    // each report is handed to the device as a feature report, the way a host would write it.
    for (const sim::Report& r : sim::Segment(sim::Encode(p), sim::BaseStation::kReportId)) device.Feature(r);
  }
  // Wraps a raw message in an INFO_ind for handset `h`; the contact and voicemail answers in the
  // tests arrive this way.
  void HostFeature(uint8_t h, std::vector<uint8_t> message) { Host({sim::kInfoInd, h, true, 'C', true, message}); }
  // Exact, whole-line match against anything printed so far, not only the last line.
  bool Printed(const std::string& line) const { return std::find(out.begin(), out.end(), line) != out.end(); }
  std::string Out() const {
    std::string all;
    for (const auto& l : out) all += l + "\n";
    return all;
  }

  // A contact list entry: [9A][code][index][count][name, 14][handle][status].
  static std::vector<uint8_t> Entry(char code, uint16_t index, uint16_t count, const std::string& name,
                                    const std::string& handle, uint8_t status) {
    // Index and count go high byte first: index 1 and count 3 give 00 01 00 03 after the code
    // byte.
    std::vector<uint8_t> m = {0x9A, static_cast<uint8_t>(code), static_cast<uint8_t>(index >> 8),
                              static_cast<uint8_t>(index), static_cast<uint8_t>(count >> 8),
                              static_cast<uint8_t>(count)};
    std::string padded = name;
    // resize pads a short name with NUL bytes up to 14 and cuts a longer one to 14, so the handle
    // always starts at byte 20; an empty name is 14 NULs.
    padded.resize(14, '\0');
    m.insert(m.end(), padded.begin(), padded.end());
    // The handle has no terminator or length; the status byte follows it directly as the last
    // byte.
    m.insert(m.end(), handle.begin(), handle.end());
    m.push_back(status);
    return m;
  }

  // Members are built in declaration order, so the platform and device exist before `base`, which
  // takes the device and writes into `out`.
  os::fake::FakePlatform platform;
  os::fake::FakeVirtualHidDevice device;
  std::vector<std::string> out;
  sim::BaseSim base{device, 2, [this](const std::string& line) { out.push_back(line); }, true};
  // Persists across Sent calls so that partial messages are not lost between looks.
  sim::Reassembler fromStation;
};

TEST_F(BaseSimTest, AnOutgoingCallFromHandsetOne) {
  EXPECT_EQ(out, (std::vector<std::string>{"1: Handset 1  [idle]", "2: Handset 2  [idle]"}));
  base.Run("1 offhook");
  // Going off hook sends one setup request for handset 1 and nothing for handset 2.
  EXPECT_EQ(Sent(), std::vector<std::string>{"SETUP_req(1, [80])"});
  EXPECT_TRUE(Printed("1: Handset 1  [calling]")) << Out();
  EXPECT_TRUE(Printed("=> SETUP_req(1, [80])")) << Out();

  Host(sim::Bare(sim::kSetupCfm, 1));
  Host(sim::Bare(sim::kConnectInd, 1));
  // After the confirmation and the connect indication, the only new primitive is the handset's
  // connect response.
  EXPECT_EQ(Sent(), std::vector<std::string>{"CONNECT_res(1)"});
  EXPECT_TRUE(Printed("<= CONNECT_ind(1)")) << Out();
  EXPECT_TRUE(Printed("1: Handset 1  [connected]")) << Out();

  base.Run("1 dial 5551234");
  base.Run("1 recall");
  base.Run("1 onhook");
  // The dialled digits travel as their ASCII codes, '5' being 0x35, in one INFO_req; the recall
  // key sends its own INFO_req, and hanging up sends the release request.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"INFO_req(1, type 0x35, [35 35 35 31 32 33 34])",
                                              "INFO_req(1, type 0x35, [15])", "RELEASE_req(1, [00])"}));
  EXPECT_TRUE(Printed("1:   Keyed: 5551234")) << Out();
  Host(sim::Bare(sim::kReleaseCfm, 1));
  // Only the host's release confirmation brings handset 1 back to idle.
  EXPECT_EQ(out.back(), "1: Handset 1  [idle]") << Out();
  // Handset 2 saw none of it.
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("2:", 0) == 0; }), 1);
}

TEST_F(BaseSimTest, ARingOnBothHandsetsAndWhatCannotBeDoneThen) {
  // A setup indication addressed to handset 0 rings every handset, yet the station sends a single
  // ALERT_req, for handset 1.
  Host({sim::kSetupInd, 0, false, 0, true, {0x80}});
  EXPECT_EQ(Sent(), std::vector<std::string>{"ALERT_req(1)"});
  EXPECT_TRUE(Printed("1: Handset 1  [ringing]")) << Out();
  EXPECT_TRUE(Printed("2: Handset 2  [ringing]")) << Out();
  out.clear();
  base.Run("2 dial 5");
  EXPECT_EQ(out.back(), "! handset 2 cannot dial now (ringing)");
  // Answering on handset 2 sends SETUP_res(2), and handset 1 stops ringing because the call was
  // answered elsewhere.
  base.Run("2 talk");
  EXPECT_EQ(Sent(), std::vector<std::string>{"SETUP_res(2)"});
  EXPECT_TRUE(Printed("1: Handset 1  [idle]")) << Out();  // answered elsewhere
}

TEST_F(BaseSimTest, ContactListPagesAndTheKeypadSearch) {
  base.Run("1 contacts");
  // The first page is requested from index 0.
  EXPECT_EQ(Sent(), std::vector<std::string>{"INFO_req(1, type 0x43, [9A 4C 00 00 00])"});
  HostFeature(1, Entry('L', 0, 3, "Alice Liddell", "alice.liddell", 0));
  HostFeature(1, Entry('L', 1, 3, "", "bob.builder", 3));
  EXPECT_TRUE(Printed("1: > 1/3  Alice Liddell  (alice.liddell)  ONLINE")) << Out();
  // An entry with an empty name is shown under its handle.
  EXPECT_TRUE(Printed("1: > 2/3  bob.builder  (bob.builder)  AWAY")) << Out();

  // The next page starts after the last entry shown; the search starts
  // from the selected entry's initial.
  base.Run("1 next");
  // After two entries, "next" asks from index 2 (00 02). Key 5 sends '5' (0x35) together with 'a'
  // (0x61), the initial of the selected entry.
  base.Run("1 key 5");
  EXPECT_EQ(Sent(), (std::vector<std::string>{"INFO_req(1, type 0x43, [9A 4C 00 02 00])",
                                              "INFO_req(1, type 0x43, [9A 4E 35 61])"}));
  // An index of FF FF in a search answer means nothing matched.
  HostFeature(1, {0x9A, 'N', 0xFF, 0xFF});
  EXPECT_EQ(out.back(), "1: > no contact under that key");
  base.Run("1 key 2");
  HostFeature(1, Entry('N', 1, 3, "", "bob.builder", 3));
  base.Run("1 key 2");
  // Once bob.builder is selected, the same key sends 'b' (0x62) as the initial.
  EXPECT_EQ(Sent().back(), "INFO_req(1, type 0x43, [9A 4E 32 62])");

  base.Run("2 contacts");
  // A count of 0 prints the empty-list line instead of an entry.
  HostFeature(2, {0x9A, 'L', 0, 0, 0, 0});
  EXPECT_EQ(out.back(), "2: > the contact list is empty");
  base.Run("2 voicemails");
  HostFeature(2, {0x9A, 'H', 0, 0, 0, 2, 0, 0, 0x03, 0xEA, 1, 'B', 'o', 'b', 0xE9});
  // The name byte 0xE9, Latin-1 é, is printed as its UTF-8 form C3 A9; 03 EA is voicemail number
  // 1002.
  EXPECT_EQ(out.back(), "2: > voicemail 1/2  #1002  Bob\xC3\xA9  new") << Out();
  base.Run("2 next 1");
  EXPECT_EQ(Sent().back(), "INFO_req(2, type 0x43, [9A 48 00 01 01])");
}

TEST_F(BaseSimTest, UnpluggedAndPluggedInAgain) {
  base.Run("1 offhook");
  Sent();
  base.Run("unplug");
  // The handset that was off hook loses the base as well; each handset's display shows "No base".
  EXPECT_FALSE(device.plugged());
  EXPECT_EQ(device.unplugs, 1u);
  EXPECT_TRUE(Printed("1:   No base")) << Out();
  EXPECT_TRUE(Printed("2:   No base")) << Out();
  base.Run("1 offhook");
  EXPECT_EQ(out.back(), "! handset 1 cannot take the line now (no base)");
  base.Run("1 contacts");
  EXPECT_EQ(out.back(), "! handset 1 has no base to ask");
  // A second unplug is refused rather than counted.
  base.Run("unplug");
  EXPECT_EQ(out.back(), "! the base is not plugged in");

  // With failPlug set, plugging reports that text and the handsets stay unplugged.
  device.failPlug = "the directory has gone";
  base.Run("plug");
  EXPECT_EQ(out.back(), "! cannot plug in: the directory has gone");
  EXPECT_FALSE(base.handsets().plugged());
  device.failPlug.clear();
  base.Run("plug");
  EXPECT_TRUE(device.plugged());
  // Start plugged in once and the successful retry once; the refused attempt is not counted, so
  // the count is 2.
  EXPECT_EQ(device.plugs, 2u);
  EXPECT_EQ(out.back(), "= plugged in at fake:vhid");
  base.Run("1 offhook");
  EXPECT_EQ(Sent(), std::vector<std::string>{"SETUP_req(1, [80])"});
}

TEST_F(BaseSimTest, WhatTheHandsetsDidNotExpectIsPrinted) {
  // A release confirmation with no release pending and a connect while idle are printed against
  // their handsets rather than acted on.
  Host(sim::Bare(sim::kReleaseCfm, 1));
  Host(sim::Bare(sim::kConnectInd, 2));
  EXPECT_TRUE(Printed("1: ! unexpected: RELEASE_cfm without a release")) << Out();
  EXPECT_TRUE(Printed("2: ! unexpected: CONNECT_ind while idle")) << Out();
  // Reports that are no message of the station's are taken without harm.
  const std::vector<std::vector<uint8_t>> junk = {{}, {4}, {4, 0x41, 1, 2, 3, 4, 5, 6}, {4, 0xFF, 0, 0, 0, 0, 0, 0}};
  // Empty, one-byte, and bad-header reports all go straight to the device; the following "show"
  // proves the simulator still runs with both handsets idle.
  for (const auto& j : junk) device.Feature(j);
  out.clear();
  base.Run("show");
  EXPECT_EQ(out, (std::vector<std::string>{"> show", "= base plugged in at fake:vhid, 1 host(s) connected",
                                           "1: Handset 1  [idle]", "2: Handset 2  [idle]"}));
}

}  // namespace
