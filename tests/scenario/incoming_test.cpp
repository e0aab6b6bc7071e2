// Incoming calls: rung on the handsets, identified, answered on a handset or
// at the PC, rejected from a handset.
#include <algorithm>

#include "rudir/rudir.h"
#include "tests/scenario/scenario.h"

namespace kt_scenario {
namespace {

using sim::CallStatusPair;
using sim::ShownIdentity;

class IncomingCall : public ScenarioTest {
 protected:
  void SetUp() override { StartPhone(); }
};

TEST_F(IncomingCall, RingsIdentifiesAnswersAndHangsUpStepByStep) {
  // Skype announces the call; within a tick or two every handset rings.
  const uint64_t announced = now();
  const int32_t call = skype.IncomingCall("+4930123456");
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 1000));
  const uint64_t rang = now() - announced;
  EXPECT_LE(rang, 250u);
  EXPECT_EQ(Rudir().callId, call);

  // The first handset that rings alerts, the program confirms it and asks
  // Skype who calls.
  ASSERT_TRUE(RunUntil([this] { return handsets[1].hasIdentity; }, 1000));
  EXPECT_EQ(std::count(station.received.begin(), station.received.end(), sim::Bare(sim::kAlertCfm, 1)), 1);
  const uint64_t identified = now() - announced;
  EXPECT_EQ(CommandsStarting("GET CALL"),
            (Lines{"GET CALL " + std::to_string(call) + " TYPE", "GET CALL " + std::to_string(call) + " PSTN_NUMBER"}));
  // Both handsets show the number, stamped with the local date and time in
  // BCD (09 December, 08:30 here), without a separate name.
  for (uint8_t h = 1; h <= kHandsets; ++h) {
    const ShownIdentity& id = handsets[h].identity;
    EXPECT_EQ(id.number, "+4930123456") << int{h};
    EXPECT_EQ(id.name, "");
    EXPECT_TRUE(id.stampValid);
    EXPECT_EQ((std::vector<int>{id.month, id.day, id.hour, id.minute}), (std::vector<int>{12, 9, 8, 30}));
    EXPECT_EQ(id.flags, 0x01 | 0x10);  // stamped, no separate name
    EXPECT_EQ(Mode(h), HandsetMode::kRinging);
  }
  EXPECT_EQ(handsets[1].features.front(),
            (std::vector<uint8_t>{0x9A, 0x00, 0x11, 4, 0x12, 0x09, 0x08, 0x30, 11, '+', '4', '9', '3', '0', '1', '2',
                                  '3', '4', '5', '6', 0}));
  EXPECT_EQ(Rudir().callState, csAlerting);
  EXPECT_EQ(CallStatus(call), "RINGING");

  // Handset 2 takes it: the other stops ringing, Skype's audio goes to the
  // base and the call is answered.
  ForgetSkype();
  ASSERT_TRUE(handsets.PressTalk(2));
  ASSERT_TRUE(RunUntil([&] { return CallStatus(call) == "INPROGRESS"; }, 1000));
  EXPECT_EQ(Commands(), (Lines{"SET AUDIO_IN Korvale KT6100", "SET AUDIO_OUT Korvale KT6100",
                               "SET CALL " + std::to_string(call) + " STATUS INPROGRESS"}));
  EXPECT_EQ(Mode(2), HandsetMode::kConnected);
  EXPECT_EQ(Mode(1), HandsetMode::kIdle);
  EXPECT_EQ(Rudir().callState, csConnected);
  EXPECT_EQ(Rudir().engagedHandset, 2);

  // A while later the handset hangs up: Skype finishes the call, the
  // station confirms the release and the phone is idle again.
  Run(30000);
  ForgetSkype();
  ASSERT_TRUE(handsets.OnHook(2));
  ASSERT_TRUE(RunUntil([this] { return Mode(2) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(Commands(), (Lines{"SET CALL " + std::to_string(call) + " STATUS FINISHED"}));
  EXPECT_EQ(CallStatus(call), "FINISHED");
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().engagedHandset, 0);
  EXPECT_EQ(Rudir().callId, 0);
  std::printf("[ figures ] ring after %llu ms, caller shown after %llu ms\n",
              static_cast<unsigned long long>(rang), static_cast<unsigned long long>(identified));
}

TEST_F(IncomingCall, AnsweredAtThePcStopsTheRinging) {
  // A Skype contact calls: the handsets show the handle and the name cut
  // to what fits on their display.
  const int32_t call = RingIn("alice.smith");
  const std::string id = std::to_string(call);
  EXPECT_EQ(CommandsStarting("GET CALL"), (Lines{"GET CALL " + id + " TYPE", "GET CALL " + id + " PARTNER_HANDLE",
                                                 "GET CALL " + id + " PARTNER_DISPNAME"}));
  for (uint8_t h = 1; h <= kHandsets; ++h) {
    EXPECT_EQ(handsets[h].identity.number, "alice.smith");
    EXPECT_EQ(handsets[h].identity.name, "Alice Smit");
    EXPECT_EQ(handsets[h].identity.flags, 0x01 | 0x02);  // stamped, Skype to Skype
  }

  // The user answers at the PC: the ringing stops and nothing on the
  // handset side touches the call.
  ASSERT_TRUE(AllRinging());
  ForgetSkype();
  skype.SetCallStatus(call, "INPROGRESS");
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  Run(5000);
  EXPECT_EQ(Commands(), Lines{});
  EXPECT_EQ(CallStatus(call), "INPROGRESS");
  for (uint8_t h = 1; h <= kHandsets; ++h) {
    EXPECT_EQ(Mode(h), HandsetMode::kIdle);
    EXPECT_TRUE(handsets[h].releasedByStation);
    EXPECT_EQ(handsets[h].rings, 1u) << "no ring again after the call was taken";
  }
  EXPECT_EQ(Rudir().engagedHandset, 0);

  // The PC call ends; the next call rings the handsets as usual.
  skype.SetCallStatus(call, "FINISHED");
  Run(500);
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  const int32_t next = RingIn("bob.jones");
  EXPECT_TRUE(AllRinging());
  EXPECT_EQ(Rudir().callId, next);
  EXPECT_EQ(handsets[1].identity.name, "Bob Jones");
}

TEST_F(IncomingCall, RejectedOnAHandsetRingsAgainAfterFourSeconds) {
  const int32_t call = RingIn("+4930123456");
  ASSERT_TRUE(AllRinging());
  ForgetSkype();

  // Handset 1 refuses: it stops, the other keeps ringing, the caller still
  // hears it ring.
  ASSERT_TRUE(handsets.Reject(1));
  const uint64_t rejected = now();
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  EXPECT_EQ(Mode(2), HandsetMode::kRinging);
  EXPECT_EQ(CallStatus(call), "RINGING");
  EXPECT_EQ(Rudir().callState, csAlerting);

  // Four seconds later every handset rings again.
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kRinging; }, 6000));
  const uint64_t again = now() - rejected;
  EXPECT_GE(again, 4000u);
  EXPECT_LE(again, 4200u);
  EXPECT_EQ(handsets[1].rings, 2u);
  EXPECT_TRUE(AllRinging());

  // Refusing on every handset does not refuse the call: it keeps ringing.
  ASSERT_TRUE(handsets.Reject(1));
  ASSERT_TRUE(handsets.Reject(2));
  ASSERT_TRUE(RunUntil([this] { return AllRinging(); }, 6000));
  EXPECT_EQ(Commands(), Lines{});
  EXPECT_EQ(CallStatus(call), "RINGING");

  // The caller gives up: the ringing stops and stays stopped.
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  Run(10000);
  EXPECT_TRUE(NoneRinging());
  EXPECT_EQ(Rudir().callState, csIdle);
  EXPECT_EQ(Rudir().callId, 0);
  std::printf("[ figures ] rang again %llu ms after the rejection\n", static_cast<unsigned long long>(again));
}

// A handset's refusal asks for the ring again 4 s later; a caller who gives
// up before then leaves nothing behind to ring the next call twice.
TEST_F(IncomingCall, ARefusedCallGivenUpLeavesNoRingForTheNext) {
  const int32_t call = RingIn("+4930123456");
  ASSERT_TRUE(handsets.Reject(1));
  ASSERT_TRUE(RunUntil([this] { return Mode(1) == HandsetMode::kIdle; }, 1000));
  skype.RemoteHangUp(call);
  ASSERT_TRUE(RunUntil([this] { return NoneRinging(); }, 1000));
  Run(2000);

  const auto alerts = [this] {
    return std::count(station.received.begin(), station.received.end(), sim::Bare(sim::kAlertCfm, 1));
  };
  const auto before = alerts();
  const int32_t next = RingIn("+4930555666");
  Run(3000);  // past the refused call's 4 s
  EXPECT_EQ(alerts() - before, 1);
  EXPECT_TRUE(AllRinging());
  EXPECT_EQ(Rudir().callId, next);
}

}  // namespace
}  // namespace kt_scenario
