// The live contact list and the voicemail list against the code they
// replaced, kept here as it was: the same random sequences of changes give
// the same lists, entry for entry, in the same order.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "skype/charset.h"
#include "skype/contacts.h"
#include "skype/voicemails.h"

namespace {

// ---- the contact list as it was: each insertion walks the list ----

class WalkedContacts {
 public:
  // Frees every entry still linked.
  ~WalkedContacts() { Clear(); }

  // Public and named as in the store, so Listed and WellLinked read both lists the same way.
  ContactEntry* head = nullptr;
  uint16_t count = 0;

  void Add(const char* handle, uint8_t status) {
    // Null handles and adds to a full list are ignored.
    if (handle == nullptr || count >= kMaxContacts) return;
    // One emplace both detects a folded duplicate and reserves the slot, so "Bob" after "bob" adds
    // nothing.
    const auto [slot, added] = byFoldedHandle_.emplace(Folded(handle), nullptr);
    if (!added) return;
    auto* entry = new ContactEntry;
    entry->handle = handle;
    entry->status = status;
    slot->second = entry;
    ++count;
    InsertSorted(entry);
  }

  // FindExact needs the exact handle; the map is keyed by the folded form, so the entry is erased
  // under that key.
  void Remove(const char* handle) {
    ContactEntry* entry = FindExact(handle);
    if (entry == nullptr) return;
    Unlink(entry);
    byFoldedHandle_.erase(Folded(handle));
    delete entry;
    --count;
  }

  void SetStatus(const char* handle, uint8_t status) {
    ContactEntry* entry = FindExact(handle);
    if (entry == nullptr || entry->status == status) return;
    // Only a change into or out of offline moves the entry; a lone entry has nowhere to go, so
    // only its tally changes.
    const bool regroup = entry->status == osOffline || status == osOffline;
    if (regroup && count > 1) {
      Unlink(entry);
      entry->status = status;
      InsertSorted(entry);
      return;
    }
    // The entry stays where it is, possibly outside its new group, but the per-status tally must
    // follow every change because Place uses it to decide which group starts to look for.
    --linkedWithStatus_[entry->status];
    entry->status = status;
    ++linkedWithStatus_[entry->status];
  }

  void SetDisplayName(const char* handle, const char* utf8Name) {
    ContactEntry* entry = FindExact(handle);
    if (entry == nullptr) return;
    char name[sizeof entry->displayName];
    // The buffer matches the field's size, and conversion stops one byte short so the terminator
    // fits.
    ToHandsetName(utf8Name, name, sizeof name - 1);
    // Compared before the copy overwrites the old name; the entry is re-sorted only if CompareKeys
    // reports a different key.
    const bool sameKey = CompareKeys(name, entry->displayName) == 0;
    std::memcpy(entry->displayName, name, sizeof name);
    if (!sameKey) Replace(entry);
  }

  void SetFullName(const char* handle, const char* utf8Name) {
    ContactEntry* entry = FindExact(handle);
    if (entry == nullptr) return;
    char name[sizeof entry->fullName];
    ToHandsetName(utf8Name, name, sizeof name - 1);
    // With a display name set, the full name is not the key, so changing it never moves the entry.
    const bool sameKey = CompareKeys(name, entry->fullName) == 0 || entry->displayName[0] != 0;
    std::memcpy(entry->fullName, name, sizeof name);
    if (!sameKey) Replace(entry);
  }

  void Clear() {
    for (ContactEntry* p = head; p != nullptr;) {
      ContactEntry* next = p->next;
      delete p;
      p = next;
    }
    head = tail_ = nullptr;
    count = 0;
    // The tallies and the map are reset as well, so later adds start from a fully empty state.
    std::memset(linkedWithStatus_, 0, sizeof linkedWithStatus_);
    byFoldedHandle_.clear();
  }

 private:
  static std::string Folded(const char* text) {
    std::string folded(text);
    for (char& c : folded)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
  }

  // Repairs the neighbours, or head and tail_ at the ends, clears the entry's own links and drops
  // it from its status tally; re-inserting must go through InsertSorted so the tally is restored.
  void Unlink(ContactEntry* entry) {
    if (entry->prev != nullptr) entry->prev->next = entry->next;
    else head = entry->next;
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    else tail_ = entry->prev;
    entry->next = entry->prev = nullptr;
    --linkedWithStatus_[entry->status];
  }

  // at must be linked; tail_ is left alone because the entry never lands last.
  void InsertBefore(ContactEntry* at, ContactEntry* entry) {
    entry->next = at;
    entry->prev = at->prev;
    if (at->prev != nullptr) at->prev->next = entry;
    else head = entry;
    at->prev = entry;
  }

  void Append(ContactEntry* entry) {
    entry->prev = tail_;
    entry->next = nullptr;
    if (tail_ != nullptr) tail_->next = entry;
    else head = entry;
    tail_ = entry;
  }

  // A first walk finds where the SkypeOut and offline groups start, stopping once every group the
  // tallies say exists has been found. Offline entries then scan their group from its start.
  // SkypeOut entries scan theirs up to the first offline entry. All others scan from head and stop
  // at the first group start or at the first key not below theirs.
  void Place(ContactEntry* entry) {
    if (head == nullptr) return Append(entry);
    // The tallies count only linked entries, and the new entry is not linked yet.
    const bool anySkypeOut = linkedWithStatus_[osSkypeOut] != 0;
    const bool anyOffline = linkedWithStatus_[osOffline] != 0;
    ContactEntry* firstSkypeOut = nullptr;
    ContactEntry* firstOffline = nullptr;
    for (ContactEntry* p = head;
         p != nullptr && ((anySkypeOut && firstSkypeOut == nullptr) || (anyOffline && firstOffline == nullptr));
         p = p->next) {
      if (firstSkypeOut == nullptr && p->status == osSkypeOut) firstSkypeOut = p;
      if (firstOffline == nullptr && p->status == osOffline) firstOffline = p;
    }
    const char* key = SortKey(*entry);
    // Uses >= so the entry goes before its first equal; among tied keys the most recently placed
    // comes first.
    auto notBefore = [key](const ContactEntry* p) { return CompareKeys(SortKey(*p), key) >= 0; };

    if (entry->status == osOffline) {
      for (ContactEntry* p = firstOffline; p != nullptr; p = p->next)
        if (notBefore(p)) return InsertBefore(p, entry);
      return Append(entry);
    }
    if (entry->status == osSkypeOut) {
      // With no SkypeOut group yet, the entry goes right before the offline group, or last if
      // there is none.
      if (firstSkypeOut == nullptr) {
        if (firstOffline != nullptr) return InsertBefore(firstOffline, entry);
        return Append(entry);
      }
      // Each pass either inserts, appends at the end or stops at the offline start, so the loop
      // always returns.
      for (ContactEntry* p = firstSkypeOut;; p = p->next) {
        if (notBefore(p)) return InsertBefore(p, entry);
        if (p->next == nullptr) return Append(entry);
        if (p->next == firstOffline) return InsertBefore(firstOffline, entry);
      }
    }
    for (ContactEntry* p = head; p != nullptr; p = p->next)
      if (p == firstSkypeOut || p == firstOffline || notBefore(p)) return InsertBefore(p, entry);
    Append(entry);
  }

  void InsertSorted(ContactEntry* entry) {
    Place(entry);
    ++linkedWithStatus_[entry->status];
  }

  void Replace(ContactEntry* entry) {
    // With one entry or none there is nothing to reorder.
    if (count <= 1) return;
    Unlink(entry);
    InsertSorted(entry);
  }

  // The map finds the folded handle, then an exact comparison rejects other casings, so "BOB" does
  // not find "bob".
  ContactEntry* FindExact(const char* handle) {
    if (handle == nullptr) return nullptr;
    const auto it = byFoldedHandle_.find(Folded(handle));
    if (it == byFoldedHandle_.end() || it->second->handle != handle) return nullptr;
    return it->second;
  }

  ContactEntry* tail_ = nullptr;
  // One counter per status byte; 256 slots cover every uint8_t the tests pass, including codes 0
  // to 7.
  uint32_t linkedWithStatus_[256] = {};
  std::unordered_map<std::string, ContactEntry*> byFoldedHandle_;
};

// ---- the voicemail list as it was: appending walks to the end ----

class WalkedVoicemails {
 public:
  ~WalkedVoicemails() { Clear(); }

  VoicemailEntry* head = nullptr;
  uint16_t count = 0;
  int16_t unplayedCount = 0;

  // Linear search by id; nullptr when absent.
  VoicemailEntry* Find(int32_t id) {
    for (VoicemailEntry* p = head; p != nullptr; p = p->next)
      if (p->id == id) return p;
    return nullptr;
  }

  // Duplicates and adds to a full list are refused. Known messages are marked played and appended
  // after walking to the tail; new ones are pushed at the head as unplayed and counted, so
  // arrivals stand newest first ahead of the known ones.
  void Add(int32_t id, bool known) {
    if (Find(id) != nullptr || count >= kMaxVoicemails) return;
    auto* entry = new VoicemailEntry;
    entry->id = id;
    ++count;
    if (known) {
      entry->unplayed = 0;
      if (head == nullptr) {
        head = entry;
        return;
      }
      VoicemailEntry* tail = head;
      while (tail->next != nullptr) tail = tail->next;
      tail->next = entry;
      entry->prev = tail;
    } else {
      entry->unplayed = 1;
      ++unplayedCount;
      entry->next = head;
      if (head != nullptr) head->prev = entry;
      head = entry;
    }
  }

  // Returns whether the id was found; with no tail pointer, only the neighbours and head need
  // repair.
  bool Remove(int32_t id) {
    VoicemailEntry* entry = Find(id);
    if (entry == nullptr) return false;
    if (entry->prev != nullptr) entry->prev->next = entry->next;
    else head = entry->next;
    if (entry->next != nullptr) entry->next->prev = entry->prev;
    --count;
    if (entry->unplayed != 0) --unplayedCount;
    delete entry;
    return true;
  }

  // Recounts both totals over the whole list rather than adjusting them by one; only the value 1
  // counts as unplayed, and the tests pass only 0 and 1.
  void SetUnplayed(int32_t id, uint8_t unplayed) {
    VoicemailEntry* entry = Find(id);
    if (entry == nullptr || entry->unplayed == unplayed) return;
    entry->unplayed = unplayed;
    uint16_t n = 0;
    int16_t u = 0;
    for (const VoicemailEntry* p = head; p != nullptr; p = p->next) {
      ++n;
      if (p->unplayed == 1) ++u;
    }
    count = n;
    unplayedCount = u;
  }

  void Clear() {
    for (VoicemailEntry* p = head; p != nullptr;) {
      VoicemailEntry* next = p->next;
      delete p;
      p = next;
    }
    head = nullptr;
    count = 0;
    unplayedCount = 0;
  }
};

// ---- the comparisons ----

struct Shown {
  // The visible fields copied out of an entry, so two lists compare with == and print with <<.
  std::string handle, displayName, fullName;
  int status;
  bool operator==(const Shown&) const = default;
};

std::vector<Shown> Listed(const ContactEntry* head) {
  std::vector<Shown> out;
  for (const ContactEntry* p = head; p != nullptr; p = p->next)
    out.push_back({p->handle, p->displayName, p->fullName, p->status});
  return out;
}

// Both ways along the links, with the count.
bool WellLinked(const ContactEntry* head, uint16_t count) {
  const ContactEntry* prev = nullptr;
  uint16_t n = 0;
  // prev advances in the loop step, so each entry is checked against the one reached just before
  // it.
  for (const ContactEntry* p = head; p != nullptr; prev = p, p = p->next, ++n)
    if (p->prev != prev) return false;
  return n == count;
}

// Used by gtest to print lists that differ.
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.handle << "/" << s.displayName << "/" << s.fullName << "/" << s.status;
}

// Both stores are reset before and after each test.
class ListGrowth : public ::testing::Test {
 protected:
  ListGrowth() {
    ResetContactStore();
    ResetVoicemails();
  }
  ~ListGrowth() override {
    ResetContactStore();
    ResetVoicemails();
  }
};

TEST_F(ListGrowth, ContactsTakeTheSamePlacesAsWhenEachInsertionWalkedTheList) {
  // Few handles and names, so that keys tie and entries come and go; every
  // status, so that entries move between an online state and SkypeOut
  // without moving and parts of the list stand out of key order.
  const char* handles[] = {"alice", "Alice", "bob", "BOB", "carl", "_zed", "dave", "x", "\xC3\xA9va",
                           "+15551234", "+4930", "+1", "mallory", "Mallory", "ann", "zoe", "ed", "Ed"};
  const char* names[] = {"", "Bob", "bob", "Zo\xC3\xAB", "Ann", "\xE6\x97\xA5\xE6\x97\xA5", "ab", "AB", "_x",
                         "\xC3\x89\x63lair", "ZED", "zed", "Alice Liddell-Hargreaves", "m", "carl"};
  for (unsigned seed = 1; seed <= 300; ++seed) {
    ResetContactStore();
    WalkedContacts walked;
    std::mt19937 random(seed);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    // Some runs clear the list now and then, as a log-out does.
    const bool clears = seed % 5 == 0;
    for (int step = 0; step < 400; ++step) {
      const char* h = handles[pick(std::size(handles))];
      const char* name = names[pick(std::size(names))];
      // Any status code from 0 to 7, so online states, SkypeOut and offline all occur.
      const auto status = static_cast<uint8_t>(pick(8));
      std::string did;
      // A sixth choice exists only on clearing seeds, and then clears only one time in ten.
      switch (pick(clears ? 6 : 5)) {
        case 0:
          // The comma runs the store's call first, then the model's.
          ContactAdd(h, status), walked.Add(h, status);
          did = "add";
          break;
        case 1:
          ContactRemove(h), walked.Remove(h);
          did = "remove";
          break;
        case 2:
          ContactSetStatus(h, status), walked.SetStatus(h, status);
          did = "status " + std::to_string(status);
          break;
        case 3:
          ContactSetDisplayName(h, name), walked.SetDisplayName(h, name);
          did = "display name";
          break;
        case 4:
          ContactSetFullName(h, name), walked.SetFullName(h, name);
          did = "full name";
          break;
        default:
          if (pick(10) == 0) ContactClear(), walked.Clear();
          did = "clear";
          break;
      }
      // The whole list is compared after every step, and a failure names the seed, step, operation
      // and handle.
      ASSERT_EQ(Listed(Contacts().head), Listed(walked.head))
          << "seed " << seed << " step " << step << ": " << did << " " << h;
      ASSERT_EQ(Contacts().count, walked.count);
      ASSERT_TRUE(WellLinked(Contacts().head, Contacts().count)) << "seed " << seed << " step " << step;
    }
  }
}

TEST_F(ListGrowth, ContactsLoadedAsAtStartUpTakeTheSameOrder) {
  // A long list as start-up loads it: everyone offline (numbers SkypeOut),
  // then statuses and names, many of them alike.
  WalkedContacts walked;
  std::mt19937 random(7);
  std::vector<std::string> handles;
  // 3000 handles drawn from 5000 numbers repeat, so some adds are duplicates; every tenth one
  // starts with '+'.
  for (int i = 0; i < 3000; ++i) handles.push_back((i % 10 == 0 ? "+" : "u") + std::to_string(random() % 5000));
  for (const std::string& h : handles) {
    const uint8_t status = h[0] == '+' ? osSkypeOut : osOffline;
    ContactAdd(h.c_str(), status), walked.Add(h.c_str(), status);
  }
  for (const std::string& h : handles) {
    const auto status = static_cast<uint8_t>(random() % 8);
    ContactSetStatus(h.c_str(), status), walked.SetStatus(h.c_str(), status);
    // One entry in three gets a display name from a pool of 300, so many keys tie.
    const std::string name = random() % 3 == 0 ? "N" + std::to_string(random() % 300) : "";
    ContactSetDisplayName(h.c_str(), name.c_str()), walked.SetDisplayName(h.c_str(), name.c_str());
    const std::string full = "F" + std::to_string(random() % 1000);
    ContactSetFullName(h.c_str(), full.c_str()), walked.SetFullName(h.c_str(), full.c_str());
  }
  EXPECT_EQ(Contacts().count, walked.count);
  // == with EXPECT_TRUE keeps a failure from printing both 3000-entry lists.
  EXPECT_TRUE(Listed(Contacts().head) == Listed(walked.head));
  EXPECT_TRUE(WellLinked(Contacts().head, Contacts().count));
}

TEST_F(ListGrowth, VoicemailsTakeTheSamePlacesAsWhenEachAppendWalkedTheList) {
  for (unsigned seed = 1; seed <= 200; ++seed) {
    ResetVoicemails();
    WalkedVoicemails walked;
    std::mt19937 random(seed);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    for (int step = 0; step < 300; ++step) {
      // Ids run from -5 to 34.
      const auto id = static_cast<int32_t>(pick(40)) - 5;  // 0 and a few negative ids too
      // Every fourth seed also clears the list.
      switch (pick(seed % 4 == 0 ? 5 : 4)) {
        case 0: {
          const bool known = pick(2) == 0;
          VoicemailAdd(id, known), walked.Add(id, known);
          break;
        }
        case 1:
          // Both sides must agree on whether the removal found the id.
          ASSERT_EQ(VoicemailRemove(id), walked.Remove(id));
          break;
        case 2:
        case 3: {
          const auto unplayed = static_cast<uint8_t>(pick(2));
          VoicemailSetUnplayed(id, unplayed), walked.SetUnplayed(id, unplayed);
          break;
        }
        default:
          VoicemailClear(), walked.Clear();
          break;
      }
      std::vector<std::pair<int32_t, int>> ours, theirs;
      const VoicemailEntry* prev = nullptr;
      for (const VoicemailEntry* p = Voicemails().head; p != nullptr; prev = p, p = p->next) {
        ASSERT_EQ(p->prev, prev);
        ours.emplace_back(p->id, p->unplayed);
      }
      for (const VoicemailEntry* p = walked.head; p != nullptr; p = p->next) theirs.emplace_back(p->id, p->unplayed);
      ASSERT_EQ(ours, theirs) << "seed " << seed << " step " << step;
      ASSERT_EQ(Voicemails().count, walked.count);
      ASSERT_EQ(Voicemails().unplayedCount, walked.unplayedCount);
      // Probing id and id + 1 checks lookups for both present and absent ids.
      for (int32_t probe : {id, id + 1})
        ASSERT_EQ(VoicemailFind(probe) != nullptr, walked.Find(probe) != nullptr);
    }
  }
}

TEST_F(ListGrowth, AFullVoicemailListRefusesMoreAtEitherEnd) {
  // Even ids are added as known and odd ids as arrivals, so both ends of the list fill.
  for (int32_t id = 1; id <= kMaxVoicemails; ++id) VoicemailAdd(id, id % 2 == 0);
  VoicemailAdd(kMaxVoicemails + 1, true);
  VoicemailAdd(kMaxVoicemails + 2, false);
  EXPECT_EQ(Voicemails().count, kMaxVoicemails);
  EXPECT_EQ(VoicemailFind(kMaxVoicemails + 1), nullptr);
  EXPECT_EQ(VoicemailFind(kMaxVoicemails + 2), nullptr);
  // Arrivals first (newest first), then the listed ones in their order.
  EXPECT_EQ(Voicemails().head->id, kMaxVoicemails);
  EXPECT_EQ(VoicemailAt(kMaxVoicemails - 1)->id, kMaxVoicemails - 1);
  ASSERT_TRUE(VoicemailRemove(kMaxVoicemails - 1));
  // With one slot free, a known message is accepted again and goes to the end.
  VoicemailAdd(kMaxVoicemails + 1, true);
  EXPECT_EQ(VoicemailAt(kMaxVoicemails - 1)->id, kMaxVoicemails + 1);
}

}  // namespace
