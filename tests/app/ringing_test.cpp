// The call that rings the handsets, as the shell learns of it for its
// desktop notice: named as Skype names the caller, and gone however the
// ringing ends.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "rudir/presentation.h"
#include "tests/calls/calls_fixture.h"

namespace {

using Told = std::vector<std::pair<int32_t, std::string>>;

class RingingView : public kt_test::RecordingView {
 public:
  void ShowRingingCall(int32_t call, const char* caller) override { told.emplace_back(call, caller); }
  Told told;
};

class RingingCall : public kt_test::CallsTest {
 protected:
  RingingCall() { SetShellView(&ringing); }
  ~RingingCall() override { SetShellView(nullptr); }

  // Call 57 rings and a handset alerts: the phone asks Skype who calls.
  void Ring() {
    Notify("57 STATUS RINGING");
    Tick();
    OnAlertReq(1);
    Tick();
  }
  RingingView ringing;
};

TEST_F(RingingCall, ShowsTheNameOnceSkypeGivesItAfterTheHandle) {
  Ring();
  EXPECT_EQ(ringing.told, (Told{{57, ""}}));
  Notify("57 TYPE INCOMING_P2P");
  Notify("57 PARTNER_HANDLE alice.liddell");
  Tick();
  Notify("57 PARTNER_DISPNAME Alice Liddell");
  Tick(3);  // told once per change, not once per tick
  EXPECT_EQ(ringing.told, (Told{{57, ""}, {57, "alice.liddell"}, {57, "Alice Liddell"}}));
}

TEST_F(RingingCall, ShowsTheNumberOfAPhoneCaller) {
  Ring();
  Notify("57 TYPE INCOMING_PSTN");
  Notify("57 PSTN_NUMBER +15550100");
  Tick();
  EXPECT_EQ(ringing.told.back(), (std::pair<int32_t, std::string>{57, "+15550100"}));
}

struct Ending {
  const char* name;
  void (*end)();
};

class RingingEnds : public RingingCall, public testing::WithParamInterface<Ending> {};

TEST_P(RingingEnds, TheNoticeGoes) {
  Ring();
  Notify("57 TYPE INCOMING_PSTN");
  Notify("57 PSTN_NUMBER +15550100");
  Tick();
  GetParam().end();
  Tick(2);
  EXPECT_EQ(ringing.told, (Told{{57, ""}, {57, "+15550100"}, {0, ""}}));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RingingEnds,
    testing::Values(Ending{"HandsetAnswers", [] { OnSetupRes(1); }},
                    Ending{"AnsweredAtThePc", [] { HandleCallNotification("57 STATUS INPROGRESS"); }},
                    Ending{"CallerGivesUp", [] { HandleCallNotification("57 STATUS MISSED"); }}),
    [](const testing::TestParamInfo<Ending>& param) { return std::string(param.param.name); });

TEST_F(RingingCall, ANameFromAnEarlierCallIsNotShownForTheNext) {
  Ring();
  Notify("57 TYPE INCOMING_P2P");
  Notify("57 PARTNER_HANDLE alice.liddell");
  Notify("57 STATUS MISSED");
  Tick();
  ringing.told.clear();
  Notify("58 STATUS RINGING");
  Tick();
  EXPECT_EQ(ringing.told, (Told{{58, ""}}));
}

}  // namespace
