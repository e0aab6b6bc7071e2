// The live contact list's display order, its operations, the snapshot and
// its lookups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "skype/charset.h"
#include "skype/contacts.h"

namespace {

// Each test starts and ends with an empty store, because the store is reached through Contacts()
// rather than owned by the fixture, so entries would otherwise carry over from one test to the
// next.
class ContactsTest : public ::testing::Test {
 protected:
  ContactsTest() { ResetContactStore(); }
  ~ContactsTest() override { ResetContactStore(); }

  // Walks the next links from head, so the result is the display order the tests compare against.
  static std::vector<std::string> Order() {
    std::vector<std::string> handles;
    for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next) handles.push_back(p->handle);
    return handles;
  }
  // Matches handles exactly, case included, and returns nullptr when nothing matches; the tests
  // dereference the result only for handles they have just added.
  static const ContactEntry* Find(const std::string& handle) {
    for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next)
      if (p->handle == handle) return p;
    return nullptr;
  }
  // The links agree both ways and with the count.
  static void ExpectWellLinked() {
    const ContactEntry* prev = nullptr;
    uint16_t n = 0;
    for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next, ++n) {
      // An ASSERT here returns only from this helper, so a broken prev link records a failure
      // without stopping the calling test.
      ASSERT_EQ(p->prev, prev);
      prev = p;
    }
    // The walk counts what the next links reach, so a chain cut short or running on past the last
    // entry disagrees with count here.
    ASSERT_EQ(n, Contacts().count);
  }
};

using Strings = std::vector<std::string>;

// "Bob" duplicates "bob" once both are folded, so the second add is dropped and the first entry
// keeps its offline status; removal needs the exact handle, so "BOB" removes nothing.
TEST_F(ContactsTest, AddingIgnoresCaseRemovingDoesNot) {
  ContactAdd("bob", osOffline);
  ContactAdd("Bob", osOnline);
  EXPECT_EQ(Order(), Strings{"bob"});
  EXPECT_EQ(Find("bob")->status, osOffline);
  ContactRemove("BOB");
  EXPECT_EQ(Contacts().count, 1);
  ContactRemove("bob");
  EXPECT_EQ(Contacts().count, 0);
  // Removing the last entry must also leave head null.
  EXPECT_EQ(Contacts().head, nullptr);
}

// Online entries come first, then SkypeOut, then offline, each group in folded key order: "alice"
// precedes "Bob" although raw 'B' is below 'a', and "+1222" precedes "+15551234" because '2' is
// below '5'.
TEST_F(ContactsTest, GroupsThenFoldedKeys) {
  for (const char* h : {"carl", "_zed", "Bob", "alice"}) ContactAdd(h, osOnline);
  ContactAdd("+15551234", osSkypeOut);
  ContactAdd("+1222", osSkypeOut);
  ContactAdd("dave", osOffline);
  ContactAdd("Abe", osOffline);
  // "_" sorts after the letters once they are folded to upper case.
  EXPECT_EQ(Order(), (Strings{"alice", "Bob", "carl", "_zed", "+1222", "+15551234", "Abe", "dave"}));
  ExpectWellLinked();
}

// All three names fold to "SAM" and tie; a renamed entry goes before its equals: sam1 first, then
// sam3 ahead of sam1, then sam2 ahead of sam3.
TEST_F(ContactsTest, EqualKeysPutTheNewestFirst) {
  ContactAdd("sam1", osOnline);
  ContactAdd("sam2", osOnline);
  ContactAdd("sam3", osOnline);
  ContactSetDisplayName("sam1", "Sam");
  ContactSetDisplayName("sam3", "SAM");
  ContactSetDisplayName("sam2", "sam");
  EXPECT_EQ(Order(), (Strings{"sam2", "sam3", "sam1"}));
}

TEST_F(ContactsTest, StatusChangesMoveOnlyInAndOutOfOffline) {
  for (const char* h : {"amy", "ben", "cat"}) ContactAdd(h, osOnline);
  ContactAdd("+1555", osSkypeOut);
  ContactAdd("dan", osOffline);

  // Online to away stays among the online states, so ben keeps his place.
  ContactSetStatus("ben", osAway);
  EXPECT_EQ(Order(), (Strings{"amy", "ben", "cat", "+1555", "dan"}));
  // Going offline moves ben into the offline group, ahead of dan because BEN is below DAN.
  ContactSetStatus("ben", osOffline);
  EXPECT_EQ(Order(), (Strings{"amy", "cat", "+1555", "ben", "dan"}));
  // Leaving offline places dan among the online entries by key: AMY, CAT, DAN.
  ContactSetStatus("dan", osOnline);
  EXPECT_EQ(Order(), (Strings{"amy", "cat", "dan", "+1555", "ben"}));
  // Between an online state and SkypeOut nothing moves.
  ContactSetStatus("amy", osSkypeOut);
  EXPECT_EQ(Order(), (Strings{"amy", "cat", "dan", "+1555", "ben"}));
  // An unknown handle changes nothing, and the links must stay intact.
  ContactSetStatus("nobody", osOnline);
  ExpectWellLinked();
}

TEST_F(ContactsTest, NamesAreConvertedJudgedAndMoveTheEntry) {
  ContactAdd("zz1", osOnline);
  ContactAdd("mm2", osOnline);
  // The key ADAM is below MM2, so zz1 moves to the front.
  ContactSetDisplayName("zz1", "Adam");
  EXPECT_EQ(Order(), (Strings{"zz1", "mm2"}));
  // Two characters, one of them unshowable: too damaged, stored empty.
  ContactSetDisplayName("zz1", "A\xE6\x97\xA5");
  EXPECT_STREQ(Find("zz1")->displayName, "");
  // With both names empty the key falls back to the handle, and ZZ1 sorts after MM2.
  EXPECT_EQ(Order(), (Strings{"mm2", "zz1"}));
  // Three characters with one unshowable pass the check, and the unshowable one becomes '?'.
  ContactSetDisplayName("zz1", "Ab\xE6\x97\xA5");
  EXPECT_STREQ(Find("zz1")->displayName, "Ab?");
  // Only the letter case differs: stored, but the place is kept.
  ContactSetDisplayName("zz1", "AB\xE6\x97\xA5");
  EXPECT_STREQ(Find("zz1")->displayName, "AB?");
  // Cut to what a handset line holds.
  ContactSetDisplayName("mm2", "Maximilian Mustermann");
  // Display names keep at most 14 bytes: "Maximilian Mus" is exactly 14.
  EXPECT_STREQ(Find("mm2")->displayName, "Maximilian Mus");
  ContactSetFullName("mm2", "Aaron");
  EXPECT_STREQ(Find("mm2")->fullName, "Aaron");
  EXPECT_EQ(Order(), (Strings{"zz1", "mm2"}));  // the display name is still the key
  ContactSetDisplayName("mm2", "");
  EXPECT_EQ(Order(), (Strings{"mm2", "zz1"}));  // now "Aaron" is
  ContactSetFullName("mm2", "Zo\xC3\xAB Zimmermann-Zuckerberg");
  // The non-ASCII character becomes a single handset byte, and the result is cut to 20 bytes: 2 +
  // 1 + 17.
  EXPECT_STREQ(Find("mm2")->fullName, "Zo\x8F Zimmermann-Zucke");
  // The key "AB?" of zz1 is below mm2's full name, which begins "ZO", so zz1 leads again.
  EXPECT_EQ(Order(), (Strings{"zz1", "mm2"}));
  ExpectWellLinked();
}

// Only ASCII a–z is folded; every other byte is kept, so '_' (0x5F) lands above the folded letters
// (0x41–0x5A).
std::string Folded(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The list as a simple model would order it: by group, then by folded key.
struct Reference {
  std::string handle;
  uint8_t status;
  std::string displayName;
  std::string fullName;
  // Display name, else full name, else handle, folded: the fallback the list is expected to sort
  // by.
  std::string Key() const { return Folded(!displayName.empty() ? displayName : !fullName.empty() ? fullName : handle); }
  // Any status other than offline or SkypeOut counts as online and goes to group 0.
  int Group() const { return status == osOffline ? 2 : status == osSkypeOut ? 1 : 0; }
};

// Gives the name ToHandsetName yields within the given limit; 40 bytes of output covers the 14 and
// 20 used below.
std::string Converted(const char* name, size_t maximum) {
  char out[40];
  ToHandsetName(name, out, maximum);
  return out;
}

TEST_F(ContactsTest, OrderHoldsUnderRandomChanges) {
  const std::vector<std::string> handles = {"alice", "Alice", "bob", "BOB", "carl", "_zed", "dave", "x",
                                            "\xC3\xA9va", "+15551234", "+4930", "+1", "mallory", "Mallory"};
  const char* names[] = {"", "Bob", "bob", "Zo\xC3\xAB", "Ann", "\xE6\x97\xA5\xE6\x97\xA5", "ab",
                         "a\xF0\x9F\x98\x80", "_x", "\xC3\x89\x63lair", "ZED", "Alice Liddell-Hargreaves"};
  const uint8_t onlineCodes[] = {osOnline, osAway, osNotAvailable, osInvisible, osDoNotDisturb, osSkypeMe};

  for (unsigned seed = 1; seed <= 40; ++seed) {
    ResetContactStore();
    std::mt19937 random(seed);
    // Each seed replays the same sequence, so a failure reported with seed and step can be
    // reproduced.
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    std::vector<Reference> reference;
    auto findRef = [&reference](const std::string& h) {
      return std::find_if(reference.begin(), reference.end(), [&h](const Reference& r) { return r.handle == h; });
    };
    // SkypeOut numbers are SkypeOut or offline; everyone else online or
    // offline. (A change between an online state and SkypeOut leaves an
    // entry where it is, outside its group.)
    auto someStatus = [&](const std::string& h) -> uint8_t {
      // One change in three goes to offline.
      if (pick(3) == 0) return osOffline;
      return h[0] == '+' ? static_cast<uint8_t>(osSkypeOut) : onlineCodes[pick(std::size(onlineCodes))];
    };

    for (int step = 0; step < 300; ++step) {
      const std::string& h = handles[pick(handles.size())];
      const char* name = names[pick(std::size(names))];
      auto it = findRef(h);
      switch (pick(5)) {
        case 0: {
          const uint8_t status = someStatus(h);
          ContactAdd(h.c_str(), status);
          // The model follows the duplicate rule: a handle is new only if no stored handle folds
          // to the same text.
          const bool present = std::any_of(reference.begin(), reference.end(), [&h](const Reference& r) {
            return Folded(r.handle) == Folded(h);
          });
          if (!present) reference.push_back({h, status, "", ""});
          break;
        }
        case 1:
          ContactRemove(h.c_str());
          // findRef compares exactly, as ContactRemove does, so a differently cased handle removes
          // nothing from either side.
          if (it != reference.end()) reference.erase(it);
          break;
        case 2: {
          const uint8_t status = someStatus(h);
          ContactSetStatus(h.c_str(), status);
          if (it != reference.end()) it->status = status;
          break;
        }
        case 3:
          ContactSetDisplayName(h.c_str(), name);
          // 14 and 20 are the display-name and full-name limits seen in the names test.
          if (it != reference.end()) it->displayName = Converted(name, 14);
          break;
        case 4:
          ContactSetFullName(h.c_str(), name);
          if (it != reference.end()) it->fullName = Converted(name, 20);
          break;
      }

      std::vector<Reference> expected = reference;
      // std::string compares its bytes as unsigned values.
      std::stable_sort(expected.begin(), expected.end(), [](const Reference& a, const Reference& b) {
        if (a.Group() != b.Group()) return a.Group() < b.Group();
        return a.Key() < b.Key();
      });
      ASSERT_NO_FATAL_FAILURE(ExpectWellLinked());
      ASSERT_EQ(Contacts().count, expected.size());
      // Equal keys may stand in either order, so compare group and key by
      // position, and the handles as sets.
      size_t i = 0;
      for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next, ++i) {
        const Reference& want = expected[i];
        // The model entry is looked up by handle rather than by position, so tied entries may
        // stand in either order.
        auto ref = findRef(p->handle);
        ASSERT_NE(ref, reference.end()) << p->handle;
        ASSERT_EQ(ref->Group(), want.Group()) << "seed " << seed << " step " << step << " at " << i;
        // SortKey is folded before the comparison, and the model key is folded by Key.
        ASSERT_EQ(Folded(SortKey(*p)), want.Key())
            << "seed " << seed << " step " << step << " at " << i << ": " << SortKey(*p) << " vs " << want.Key();
        ASSERT_STREQ(p->displayName, ref->displayName.c_str());
        ASSERT_STREQ(p->fullName, ref->fullName.c_str());
        ASSERT_EQ(p->status, ref->status);
      }
    }
  }
}

TEST_F(ContactsTest, SnapshotIsAFrozenCopy) {
  ContactAdd("bob", osOnline);
  ContactSetDisplayName("bob", "Bob");
  ContactAdd("amy", osOffline);
  ContactAdd("\xC3\xA9" "lise", osOnline);
  ContactSetDisplayName("\xC3\xA9" "lise", "\xC3\x89lise");  // handset byte 0x8C first
  // Everything after this point changes only the live list, so the snapshot must still show bob
  // and must not show carl.
  SnapshotTake();
  ContactRemove("bob");
  ContactAdd("carl", osOnline);

  uint16_t count = 0;
  // The optional out-parameter receives the snapshot's size.
  ASSERT_NE(SnapshotAt(0, &count), nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(SnapshotAt(0)->handle, "bob");
  EXPECT_EQ(SnapshotAt(1)->handle, "\xC3\xA9" "lise");
  EXPECT_EQ(SnapshotAt(2)->handle, "amy");
  // An index past the end yields nullptr but still reports the size.
  EXPECT_EQ(SnapshotAt(3, &count), nullptr);
  EXPECT_EQ(count, 3);

  uint16_t index = 0;
  const ContactEntry* found = SnapshotFindByInitial('b', &index);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->handle, "bob");
  EXPECT_EQ(index, 0);
  EXPECT_EQ(SnapshotFindByInitial('B', &index), nullptr);
  // A failed search writes kNotFound to index.
  EXPECT_EQ(index, kNotFound);
  // Handset bytes from 0x80 on are not folded.
  ASSERT_NE(SnapshotFindByInitial(0x8C, &index), nullptr);
  // 0x8C is above 'B' (0x42), so the second handle follows bob in the online group, at index 1.
  EXPECT_EQ(index, 1);

  // Handle lookup here ignores case, unlike ContactRemove.
  ASSERT_NE(SnapshotFindByHandle("AMY"), nullptr);
  EXPECT_EQ(SnapshotFindByHandle("AMY")->handle, "amy");
  EXPECT_EQ(SnapshotFindByHandle("carl", &count), nullptr);
  // A null handle yields nullptr.
  EXPECT_EQ(SnapshotFindByHandle(nullptr), nullptr);

  SnapshotClear();
  EXPECT_EQ(SnapshotAt(0, &count), nullptr);
  EXPECT_EQ(count, 0);
  // Clearing the snapshot leaves the live list as it is: amy, carl and the second handle.
  EXPECT_EQ(Contacts().count, 3);
}

}  // namespace
