// The handsets of the station model on their own, at the level of the
// primitives the host sends and the station answers.
#include <gtest/gtest.h>

#include "sim/handsets.h"

namespace kt_scenario {
namespace {

using sim::HandsetMode;
using sim::Primitive;

// Station replies travel back through the reassembler: a description is kept in answers only once
// Feed yields a whole message that decodes. Host sends a primitive as the reports Segment cuts its
// encoding into, one FromHost call for each report.
class HandsetsModel : public ::testing::Test {
 protected:
  HandsetsModel() {
    station.toHost = [this](std::span<const uint8_t> report) {
      std::vector<uint8_t> message;
      Primitive p;
      if (reassembler.Feed(report, message) && sim::DecodeFromStation(message, p)) answers.push_back(sim::Describe(p));
    };
  }
  void Host(const Primitive& p) {
    for (const sim::Report& r : sim::Segment(sim::Encode(p), 4)) station.FromHost(r);
  }
  // A negative infoType leaves the primitive without an info type, stored as 0. For example,
  // Data(kInfoCfm, 3, {}, 'C') carries 'C' and empty data.
  static Primitive Data(uint8_t code, uint8_t handset, std::vector<uint8_t> data, int infoType = -1) {
    Primitive p = sim::Bare(code, handset);
    p.hasInfoType = infoType >= 0;
    p.infoType = static_cast<uint8_t>(infoType < 0 ? 0 : infoType);
    p.hasData = true;
    p.data = std::move(data);
    return p;
  }
  // The address picks who rings: the tests expect 0 and 255 to ring every idle handset, and 2 to
  // ring only handset 2.
  static Primitive Ring(uint8_t address) { return Data(sim::kSetupInd, address, {0x80}); }

  sim::BaseStation station;
  sim::Handsets handsets{station, 3};
  sim::Reassembler reassembler;
  std::vector<std::string> answers;
};

// Handset 1 is off hook, so only 2 and 3 ring, and only handset 2 sends ALERT_req. When 3 answers,
// 2 goes idle; 3 connects only on the station's CONNECT_ind.
TEST_F(HandsetsModel, RingRequestRingsIdleHandsetsAndTheFirstAlerts) {
  ASSERT_TRUE(handsets.OffHook(1));  // busy: does not ring
  answers.clear();
  Host(Ring(0));
  EXPECT_EQ(handsets.InMode(HandsetMode::kRinging), (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(answers, std::vector<std::string>{"ALERT_req(2)"});
  Host(sim::Bare(sim::kAlertCfm, 2));

  // One handset answers: the others stop, the line comes up on the
  // station's connect.
  answers.clear();
  ASSERT_TRUE(handsets.PressTalk(3));
  EXPECT_EQ(handsets[2].mode, HandsetMode::kIdle);
  Host(sim::Bare(sim::kConnectInd, 3));
  EXPECT_EQ(handsets[3].mode, HandsetMode::kConnected);
  EXPECT_EQ(answers, (std::vector<std::string>{"SETUP_res(3)", "CONNECT_res(3)"}));

  // A ring to one handset number rings that one only.
  Host(Ring(2));
  EXPECT_EQ(handsets.InMode(HandsetMode::kRinging), std::vector<uint8_t>{2});
  EXPECT_EQ(handsets.Anomalies(), std::vector<std::string>{});
}

// One release for address 0 stops every ringing handset, gets a single RELEASE_res(0) and marks
// handset 1 as released by the station.
TEST_F(HandsetsModel, StationAnswersEveryReleaseForItsAddress) {
  Host(Ring(255));
  answers.clear();
  Host(Data(sim::kReleaseInd, 0, {0}));
  EXPECT_TRUE(handsets.InMode(HandsetMode::kRinging).empty());
  EXPECT_EQ(answers, std::vector<std::string>{"RELEASE_res(0)"});
  EXPECT_TRUE(handsets[1].releasedByStation);

  // A handset that hung up itself waits for the confirmation.
  ASSERT_TRUE(handsets.OffHook(2));
  Host(sim::Bare(sim::kSetupCfm, 2));
  Host(sim::Bare(sim::kConnectInd, 2));
  // A handset that hung up itself stays Releasing through the station's release indication and
  // goes idle only on RELEASE_cfm.
  ASSERT_TRUE(handsets.OnHook(2));
  Host(Data(sim::kReleaseInd, 2, {0}));
  EXPECT_EQ(handsets[2].mode, HandsetMode::kReleasing);
  Host(sim::Bare(sim::kReleaseCfm, 2));
  EXPECT_EQ(handsets[2].mode, HandsetMode::kIdle);
  EXPECT_EQ(handsets.Anomalies(), std::vector<std::string>{});

  // Primitives a handset does not expect are kept as anomalies.
  Host(sim::Bare(sim::kConnectInd, 1));
  Host(sim::Bare(sim::kReleaseCfm, 3));
  Host(Data(sim::kInfoCfm, 3, {}, 'C'));
  EXPECT_EQ(handsets.Anomalies().size(), 3u);
}

// The display combines the idle screen, the ring, the caller identity and the call status;
// unplugging the station turns every screen into "No base".
TEST_F(HandsetsModel, DisplayShowsTheCallerTheIdleScreenAndCallStatus) {
  Host(Data(sim::kInfoInd, 255, {0x9A, 'O', 14, 5, 0, 3, 1}, 'C'));
  Host(Ring(0));
  Host(Data(sim::kInfoInd, 255,
            {0x9A, 0x00, 0x03, 4, 0x12, 0x09, 0x08, 0x30, 5, 'a', 'l', 'i', 'c', 'e', 5, 'A', 'l', 'i', 'c', 'e'}, 'C'));
  Host(Data(sim::kInfoInd, 255, {0x9A, 'Q', 4, 0}, 'C'));
  EXPECT_EQ(handsets.DisplayText(2),
            "Handset 2  [ringing]\n"
            "  14:05  AWAY  new voicemail\n"
            "  Ringing\n"
            "  Call from alice \"Alice\" 12-09 08:30 (Skype)\n"
            "  Call status: call waiting (4,0)\n");
  handsets.Unplug();
  EXPECT_EQ(handsets.DisplayText(1), "Handset 1  [idle]\n  No base\n");
}

// decodes says whether the whole message adds up; stampValid is checked only for messages that
// decode.
TEST_F(HandsetsModel, CallerIdentityMessagesThatDoNotAddUpAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> message;
    bool decodes;
    bool stampValid;
  };
  const Case cases[] = {
      {"number and no name", {0x9A, 0x00, 0x11, 4, 0x12, 0x09, 0x08, 0x30, 2, '4', '2', 0}, true, true},
      {"digit above 9 in the stamp", {0x9A, 0x00, 0x11, 4, 0x1A, 0x09, 0x08, 0x30, 0, 0}, true, false},
      {"three time bytes", {0x9A, 0x00, 0x11, 3, 0x12, 0x09, 0x08, 0, 0}, true, false},
      {"number runs past the end", {0x9A, 0x00, 0x11, 4, 0x12, 0x09, 0x08, 0x30, 9, '4', '2', 0}, false, false},
      {"bytes after the name", {0x9A, 0x00, 0x11, 4, 0x12, 0x09, 0x08, 0x30, 0, 1, 'A', 'B'}, false, false},
      {"no name length", {0x9A, 0x00, 0x11, 4, 0x12, 0x09, 0x08, 0x30, 0}, false, false},
      {"cut in the stamp", {0x9A, 0x00, 0x11, 4, 0x12}, false, false},
  };
  for (const Case& c : cases) {
    sim::ShownIdentity id;
    EXPECT_EQ(sim::DecodeIdentity(c.message, id), c.decodes) << c.name;
    // A message that fails to decode says nothing of its stamp, so stampValid is compared only
    // when it decodes.
    if (c.decodes) {
      EXPECT_EQ(id.stampValid, c.stampValid) << c.name;
    }
  }
}

}  // namespace
}  // namespace kt_scenario
