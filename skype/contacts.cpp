#include "skype/contacts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "skype/charset.h"

namespace {

// An entry of the live list. Besides the list's links, each entry is a node
// of a balanced tree (a treap: heap-ordered by a random priority) over the
// list's order. The tree says in logarithmic time where an entry goes: the
// places of the first SkypeOut and the first offline entry, and the first
// entry from a place on whose key is not below a given one. Parts of the
// list may stand out of key order (a change between an online state and
// SkypeOut leaves an entry where it is), so the tree answers exactly what a
// walk along the list would: the first such entry in list order.
struct LiveEntry : ContactEntry {
  LiveEntry* left = nullptr;
  LiveEntry* right = nullptr;
  LiveEntry* parent = nullptr;
  uint32_t priority = 0;
  // The key folded to upper case: compared byte for byte, unsigned, as
  // CompareKeys compares the keys themselves.
  std::string folded;
  // Of this entry's subtree: its size, how many are SkypeOut and offline,
  // and the entry with the greatest key.
  uint32_t size = 1;
  uint32_t skypeOut = 0;
  uint32_t offline = 0;
  const LiveEntry* greatest = this;
};

// The live list keeps, beside the record, the tail, the tree, how many
// linked entries have each status, and its entries by handle folded to
// upper case (handles are unique in that form).
struct LiveIndex {
  LiveEntry* tail = nullptr;
  LiveEntry* root = nullptr;
  uint32_t linkedWithStatus[256] = {};
  std::unordered_map<std::string, LiveEntry*> byFoldedHandle;
  uint32_t random = 2463534242u;  // the priorities' generator (xorshift)
};

ContactList g_contacts;
LiveIndex g_index;
ContactSnapshot g_snapshot;
UserProfile g_profile;

uint8_t Fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

std::string Folded(const char* text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(Fold(static_cast<uint8_t>(c)));
  return folded;
}

bool EqualIgnoringCase(const char* a, const char* b) { return CompareKeys(a, b) == 0; }

LiveEntry* Live(ContactEntry* entry) { return static_cast<LiveEntry*>(entry); }

// ---- the tree ----

uint32_t Size(const LiveEntry* t) { return t != nullptr ? t->size : 0; }

bool KeyBelow(const LiveEntry& a, const std::string& key) { return a.folded < key; }

void Update(LiveEntry* t) {
  t->size = 1;
  t->skypeOut = t->status == osSkypeOut ? 1 : 0;
  t->offline = t->status == osOffline ? 1 : 0;
  t->greatest = t;
  for (LiveEntry* child : {t->left, t->right}) {
    if (child == nullptr) continue;
    child->parent = t;
    t->size += child->size;
    t->skypeOut += child->skypeOut;
    t->offline += child->offline;
    if (child->greatest->folded > t->greatest->folded) t->greatest = child->greatest;
  }
}

// The first `k` entries of `t` into `a`, the rest into `b`.
void Split(LiveEntry* t, uint32_t k, LiveEntry*& a, LiveEntry*& b) {
  if (t == nullptr) {
    a = b = nullptr;
    return;
  }
  if (Size(t->left) < k) {
    Split(t->right, k - Size(t->left) - 1, t->right, b);
    a = t;
  } else {
    Split(t->left, k, a, t->left);
    b = t;
  }
  Update(t);
}

LiveEntry* Merge(LiveEntry* a, LiveEntry* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  if (a->priority > b->priority) {
    a->right = Merge(a->right, b);
    Update(a);
    return a;
  }
  b->left = Merge(a, b->left);
  Update(b);
  return b;
}

void SetRoot(LiveEntry* root) {
  g_index.root = root;
  if (root != nullptr) root->parent = nullptr;
}

// Puts `entry` at `index` of `t`: down to where its priority belongs. The
// subtrees on the way gain just this entry.
LiveEntry* InsertAt(LiveEntry* t, uint32_t index, LiveEntry* entry) {
  if (t == nullptr || entry->priority > t->priority) {
    Split(t, index, entry->left, entry->right);
    Update(entry);
    return entry;
  }
  ++t->size;
  if (entry->status == osSkypeOut) ++t->skypeOut;
  if (entry->status == osOffline) ++t->offline;
  if (entry->folded > t->greatest->folded) t->greatest = entry;
  if (index <= Size(t->left)) {
    t->left = InsertAt(t->left, index, entry);
    t->left->parent = t;
  } else {
    t->right = InsertAt(t->right, index - Size(t->left) - 1, entry);
    t->right->parent = t;
  }
  return t;
}

void TreeInsert(LiveEntry* entry, uint32_t index) {
  uint32_t& x = g_index.random;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  entry->priority = x;
  entry->left = entry->right = entry->parent = nullptr;
  SetRoot(InsertAt(g_index.root, index, entry));
}

// After a change of `from`'s status, or of the subtree below it.
void UpdateUpwards(LiveEntry* from) {
  for (LiveEntry* t = from; t != nullptr; t = t->parent) Update(t);
}

void TreeErase(LiveEntry* entry) {
  LiveEntry* parent = entry->parent;
  LiveEntry* joined = Merge(entry->left, entry->right);
  if (parent == nullptr) {
    SetRoot(joined);
  } else {
    (parent->left == entry ? parent->left : parent->right) = joined;
    if (joined != nullptr) joined->parent = parent;
    // The subtrees above lose just this entry; only where it was the
    // greatest is the greatest sought anew.
    for (LiveEntry* t = parent; t != nullptr; t = t->parent) {
      if (t->greatest == entry) {
        Update(t);
        continue;
      }
      --t->size;
      if (entry->status == osSkypeOut) --t->skypeOut;
      if (entry->status == osOffline) --t->offline;
    }
  }
  entry->left = entry->right = entry->parent = nullptr;
}

LiveEntry* TreeAt(uint32_t index) {
  LiveEntry* t = g_index.root;
  while (t != nullptr) {
    const uint32_t left = Size(t->left);
    if (index == left) return t;
    if (index < left) {
      t = t->left;
    } else {
      index -= left + 1;
      t = t->right;
    }
  }
  return nullptr;
}

// The place of the first entry with `status`, counted by `count`; the size
// of the list when there is none.
uint32_t FirstWith(uint32_t LiveEntry::*count, uint8_t status) {
  const LiveEntry* t = g_index.root;
  if (t == nullptr || t->*count == 0) return Size(t);
  uint32_t index = 0;
  for (;;) {
    if (t->left != nullptr && t->left->*count != 0) {
      t = t->left;
      continue;
    }
    index += Size(t->left);
    if (t->status == status) return index;
    ++index;
    t = t->right;
  }
}

// The place of the first entry of `t` (whose first entry is at `offset`)
// at `from` or later whose key is not below `key`, as a walk along the list
// finds it; the search skips every subtree without such an entry.
std::optional<uint32_t> FirstNotBelow(const LiveEntry* t, uint32_t offset, uint32_t from, const std::string& key) {
  if (t == nullptr || offset + t->size <= from || KeyBelow(*t->greatest, key)) return std::nullopt;
  if (const auto found = FirstNotBelow(t->left, offset, from, key)) return found;
  const uint32_t here = offset + Size(t->left);
  if (here >= from && !KeyBelow(*t, key)) return here;
  return FirstNotBelow(t->right, here + 1, from, key);
}

// The same among the places before `to`; `to` when there is none.
uint32_t FirstNotBelow(uint32_t from, uint32_t to, const std::string& key) {
  const auto found = FirstNotBelow(g_index.root, 0, from, key);
  return found && *found < to ? *found : to;
}

// ---- linking in the live list ----

void Unlink(LiveEntry* entry) {
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else g_contacts.head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  else g_index.tail = Live(entry->prev);
  entry->next = entry->prev = nullptr;
  TreeErase(entry);
  --g_index.linkedWithStatus[entry->status];
}

// Where an unlinked entry goes. The group starts are those of the list as
// it stands: a status change between an online state and SkypeOut leaves
// an entry where it was, and later insertions take the list as they find
// it. Offline entries go among the entries from the first offline one on,
// SkypeOut entries among those from the first SkypeOut one up to the
// first offline one, the others among those before both; each before the
// first entry there whose key is not below its own.
uint32_t Place(const LiveEntry& entry) {
  const uint32_t n = Size(g_index.root);
  const uint32_t skypeOut = FirstWith(&LiveEntry::skypeOut, osSkypeOut);
  const uint32_t offline = FirstWith(&LiveEntry::offline, osOffline);
  const std::string& key = entry.folded;
  if (entry.status == osOffline) return FirstNotBelow(offline, n, key);
  if (entry.status == osSkypeOut) {
    if (skypeOut == n) return offline;
    return FirstNotBelow(skypeOut, offline > skypeOut ? offline : n, key);
  }
  return FirstNotBelow(0, std::min(skypeOut, offline), key);
}

void InsertSorted(LiveEntry* entry) {
  entry->folded = Folded(SortKey(*entry));
  const uint32_t index = Place(*entry);
  TreeInsert(entry, index);
  LiveEntry* at = TreeAt(index + 1);  // the entry that held this place
  if (at != nullptr) {
    entry->next = at;
    entry->prev = at->prev;
    if (at->prev != nullptr) at->prev->next = entry;
    else g_contacts.head = entry;
    at->prev = entry;
  } else {
    entry->prev = g_index.tail;
    entry->next = nullptr;
    if (g_index.tail != nullptr) g_index.tail->next = entry;
    else g_contacts.head = entry;
    g_index.tail = entry;
  }
  ++g_index.linkedWithStatus[entry->status];
}

// A changed key or group: the entry takes its new place.
void Replace(LiveEntry* entry) {
  if (g_contacts.count <= 1) return;
  Unlink(entry);
  InsertSorted(entry);
}

// A name changed without a move: only the letter case of the key changed,
// or the entry is alone. Its folded key follows.
void KeptInPlace(LiveEntry* entry) {
  std::string folded = Folded(SortKey(*entry));
  if (folded == entry->folded) return;
  entry->folded = std::move(folded);
  UpdateUpwards(entry);
}

LiveEntry* FindExact(const char* handle) {
  if (handle == nullptr) return nullptr;
  const auto it = g_index.byFoldedHandle.find(Folded(handle));
  if (it == g_index.byFoldedHandle.end() || it->second->handle != handle) return nullptr;
  return it->second;
}

void ReleaseSnapshot() {
  for (ContactEntry* p = g_snapshot.head; p != nullptr;) {
    ContactEntry* next = p->next;
    delete p;
    p = next;
  }
  g_snapshot = ContactSnapshot{};
}

}  // namespace

ContactList& Contacts() { return g_contacts; }
ContactSnapshot& Snapshot() { return g_snapshot; }
UserProfile& Profile() { return g_profile; }

const char* SortKey(const ContactEntry& entry) {
  if (entry.displayName[0] != 0) return entry.displayName;
  if (entry.fullName[0] != 0) return entry.fullName;
  return entry.handle.c_str();
}

int CompareKeys(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const uint8_t*>(a);
  const auto* y = reinterpret_cast<const uint8_t*>(b);
  for (;; ++x, ++y) {
    const uint8_t fx = Fold(*x);
    const uint8_t fy = Fold(*y);
    if (fx != fy) return fx < fy ? -1 : 1;
    if (fx == 0) return 0;
  }
}

void ContactAdd(const char* handle, uint8_t status) {
  if (handle == nullptr || g_contacts.count >= kMaxContacts) return;
  const auto [slot, added] = g_index.byFoldedHandle.emplace(Folded(handle), nullptr);
  if (!added) return;
  auto* entry = new LiveEntry;
  entry->handle = handle;
  entry->status = status;
  slot->second = entry;
  ++g_contacts.count;
  InsertSorted(entry);
}

void ContactRemove(const char* handle) {
  LiveEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  Unlink(entry);
  g_index.byFoldedHandle.erase(Folded(handle));
  delete entry;
  --g_contacts.count;
}

void ContactSetStatus(const char* handle, uint8_t status) {
  LiveEntry* entry = FindExact(handle);
  if (entry == nullptr || entry->status == status) return;
  const bool regroup = entry->status == osOffline || status == osOffline;
  if (regroup && g_contacts.count > 1) {
    Unlink(entry);
    entry->status = status;
    InsertSorted(entry);
    return;
  }
  --g_index.linkedWithStatus[entry->status];
  entry->status = status;
  ++g_index.linkedWithStatus[entry->status];
  UpdateUpwards(entry);
}

void ContactSetDisplayName(const char* handle, const char* utf8Name) {
  LiveEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  char name[sizeof entry->displayName];
  ToHandsetName(utf8Name, name, sizeof name - 1);
  const bool sameKey = EqualIgnoringCase(name, entry->displayName);
  std::memcpy(entry->displayName, name, sizeof name);
  if (!sameKey) Replace(entry);
  KeptInPlace(entry);
}

void ContactSetFullName(const char* handle, const char* utf8Name) {
  LiveEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  char name[sizeof entry->fullName];
  ToHandsetName(utf8Name, name, sizeof name - 1);
  // The display name, when there is one, is the key: the order holds.
  const bool sameKey = EqualIgnoringCase(name, entry->fullName) || entry->displayName[0] != 0;
  std::memcpy(entry->fullName, name, sizeof name);
  if (!sameKey) Replace(entry);
  KeptInPlace(entry);
}

void ContactClear() {
  for (ContactEntry* p = g_contacts.head; p != nullptr;) {
    ContactEntry* next = p->next;
    delete Live(p);
    p = next;
  }
  g_contacts = ContactList{};
  g_index = LiveIndex{};
}

void SnapshotTake() {
  ReleaseSnapshot();
  ContactEntry* tail = nullptr;
  for (const ContactEntry* p = g_contacts.head; p != nullptr; p = p->next) {
    auto* copy = new ContactEntry;
    copy->handle = p->handle;
    std::memcpy(copy->displayName, p->displayName, sizeof copy->displayName);
    std::memcpy(copy->fullName, p->fullName, sizeof copy->fullName);
    copy->status = p->status;
    copy->prev = tail;
    if (tail == nullptr) g_snapshot.head = copy;
    else tail->next = copy;
    tail = copy;
    ++g_snapshot.count;
  }
}

void SnapshotClear() { ReleaseSnapshot(); }

const ContactEntry* SnapshotAt(uint16_t index, uint16_t* count) {
  if (count != nullptr) *count = g_snapshot.count;
  if (index >= g_snapshot.count) return nullptr;
  const ContactEntry* p = g_snapshot.head;
  for (uint16_t i = 0; i < index && p != nullptr; ++i) p = p->next;
  return p;
}

const ContactEntry* SnapshotFindByInitial(uint8_t letter, uint16_t* index, uint16_t* count) {
  if (count != nullptr) *count = g_snapshot.count;
  uint16_t i = 0;
  for (const ContactEntry* p = g_snapshot.head; p != nullptr; p = p->next, ++i) {
    auto first = static_cast<uint8_t>(SortKey(*p)[0]);
    if (first >= 'A' && first <= 'Z') first = static_cast<uint8_t>(first - 'A' + 'a');
    if (first == letter) {
      if (index != nullptr) *index = i;
      return p;
    }
  }
  if (index != nullptr) *index = kNotFound;
  return nullptr;
}

const ContactEntry* SnapshotFindByHandle(const char* handle, uint16_t* count) {
  if (count != nullptr) *count = g_snapshot.count;
  if (handle == nullptr) return nullptr;
  for (const ContactEntry* p = g_snapshot.head; p != nullptr; p = p->next)
    if (EqualIgnoringCase(p->handle.c_str(), handle)) return p;
  return nullptr;
}

void ClearUserProfile() { g_profile = UserProfile{}; }

void ResetContactStore() {
  ContactClear();
  SnapshotClear();
  ClearUserProfile();
}
