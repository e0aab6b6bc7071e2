// The voicemail list: order, both counts, and the once-only details.
#include <gtest/gtest.h>

#include <vector>

#include "skype/voicemails.h"

namespace {

class VoicemailsTest : public ::testing::Test {
 protected:
  VoicemailsTest() { ResetVoicemails(); }
  ~VoicemailsTest() override { ResetVoicemails(); }

  // Follows next links only, so prev links have to be checked separately.
  static std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const VoicemailEntry* p = Voicemails().head; p != nullptr; p = p->next) ids.push_back(p->id);
    return ids;
  }
  static void ExpectCounts(uint16_t count, int16_t unplayed) {
    EXPECT_EQ(Voicemails().count, count);
    EXPECT_EQ(Voicemails().unplayedCount, unplayed);
  }
};

using IdList = std::vector<int32_t>;

TEST_F(VoicemailsTest, ListedAreAppendedArrivalsGoFirst) {
  VoicemailAdd(10, true);
  VoicemailAdd(11, true);
  VoicemailAdd(20, false);
  VoicemailAdd(21, false);
  // Listed entries (true) are appended in order, giving 10, 11. Each arrival (false) goes to the
  // head, so 20 and then 21 give 21, 20 ahead of them. Only the two arrivals count as unplayed.
  EXPECT_EQ(Ids(), (IdList{21, 20, 10, 11}));
  ExpectCounts(4, 2);
  // Known again, or arriving again: nothing changes.
  VoicemailAdd(10, false);
  VoicemailAdd(21, true);
  ExpectCounts(4, 2);
  // VoicemailAt counts from the head, starting at zero. Index 3 of 21, 20, 10, 11 is 11, and index
  // 4 is past the end.
  EXPECT_EQ(VoicemailAt(3)->id, 11);
  EXPECT_EQ(VoicemailAt(4), nullptr);
  EXPECT_EQ(VoicemailFind(99), nullptr);
}

TEST_F(VoicemailsTest, CountsFollowEveryChange) {
  VoicemailAdd(1, true);
  VoicemailAdd(2, false);
  ExpectCounts(2, 1);
  VoicemailSetUnplayed(1, 1);
  ExpectCounts(2, 2);
  // Setting the same state again must not count it twice.
  VoicemailSetUnplayed(1, 1);  // as it was
  ExpectCounts(2, 2);
  VoicemailSetUnplayed(2, 0);
  ExpectCounts(2, 1);
  VoicemailSetUnplayed(7, 1);  // not listed
  ExpectCounts(2, 1);
  EXPECT_TRUE(VoicemailRemove(1));
  // Entry 1 was made unplayed and entry 2 played, so removing 1 takes both counts from 2,1 to 1,0.
  ExpectCounts(1, 0);
  EXPECT_FALSE(VoicemailRemove(1));
  EXPECT_TRUE(VoicemailRemove(2));
  ExpectCounts(0, 0);
  EXPECT_EQ(Voicemails().head, nullptr);
  VoicemailAdd(3, false);
  VoicemailAdd(4, false);
  // Clearing a non-empty list resets both counts and the head, just as removing each entry did.
  VoicemailClear();
  ExpectCounts(0, 0);
  EXPECT_EQ(Voicemails().head, nullptr);
}

TEST_F(VoicemailsTest, RemovingLinksTheNeighbours) {
  for (int32_t id : {1, 2, 3}) VoicemailAdd(id, true);
  VoicemailRemove(2);
  EXPECT_EQ(Ids(), (IdList{1, 3}));
  // After the middle entry goes, 3 must point back to 1, and after 1 goes, 3 is the head with no
  // prev.
  EXPECT_EQ(VoicemailFind(3)->prev, VoicemailFind(1));
  VoicemailRemove(1);
  EXPECT_EQ(Ids(), (IdList{3}));
  EXPECT_EQ(VoicemailFind(3)->prev, nullptr);
}

TEST_F(VoicemailsTest, DetailsCountOnce) {
  VoicemailAdd(5, true);
  VoicemailSetPartnerHandle(5, "alice");
  // The first handle stays. A second one is ignored.
  VoicemailSetPartnerHandle(5, "mallory");
  // Neither the empty name nor the following one is stored, so the name after them is the first to
  // count.
  VoicemailSetPartnerName(5, "");
  VoicemailSetPartnerName(5, "\xE6\x97\xA5\xE6\x97\xA5");  // mostly unshowable: not stored
  VoicemailSetPartnerName(5, "Zo\xC3\xAB");
  VoicemailSetPartnerName(5, "Eve");
  VoicemailSetDuration(5, 95);
  VoicemailSetTimestamp(5, 4000000000u);
  const VoicemailEntry* vm = VoicemailFind(5);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->partnerHandle, "alice");
  // The name is stored in the handset's one-byte form rather than the UTF-8 given, and the later
  // "Eve" does not replace it.
  EXPECT_EQ(vm->partnerName, "Zo\x8F");
  EXPECT_EQ(vm->duration, 95);
  EXPECT_EQ(vm->timestamp, 4000000000u);
  // A name is cut to 32 handset characters.
  VoicemailAdd(6, true);
  VoicemailSetPartnerName(6, "Bartholomew Oluwaseun Fitzwilliam-Smythe");
  // The 40-character input keeps its first 32 characters: 11 + 1 + 9 + 1 + 10.
  EXPECT_EQ(VoicemailFind(6)->partnerName, "Bartholomew Oluwaseun Fitzwillia");
  // Nothing at all is stored for an unlisted id.
  VoicemailSetPartnerHandle(8, "x");
  // Setting a detail on an unknown id did not add it, so only ids 5 and 6 remain.
  EXPECT_EQ(Voicemails().count, 2);
}

}  // namespace
