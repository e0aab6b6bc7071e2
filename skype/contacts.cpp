#include "skype/contacts.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "skype/charset.h"

namespace {

// The live list keeps, beside the record, what spares it whole-list walks:
// the tail, how many linked entries have each status (so the search for
// the first SkypeOut and the first offline entry stops once both are
// found, or is not made when there is none), and its entries by handle
// folded to upper case (handles are unique in that form).
struct LiveIndex {
  ContactEntry* tail = nullptr;
  uint32_t linkedWithStatus[256] = {};
  std::unordered_map<std::string, ContactEntry*> byFoldedHandle;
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

// ---- linking in the live list ----

void Unlink(ContactEntry* entry) {
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else g_contacts.head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  else g_index.tail = entry->prev;
  entry->next = entry->prev = nullptr;
  --g_index.linkedWithStatus[entry->status];
}

void InsertBefore(ContactEntry* at, ContactEntry* entry) {
  entry->next = at;
  entry->prev = at->prev;
  if (at->prev != nullptr) at->prev->next = entry;
  else g_contacts.head = entry;
  at->prev = entry;
}

void Append(ContactEntry* entry) {
  entry->prev = g_index.tail;
  entry->next = nullptr;
  if (g_index.tail != nullptr) g_index.tail->next = entry;
  else g_contacts.head = entry;
  g_index.tail = entry;
}

// Places an unlinked entry. The group starts are those of the list as it
// stands: a status change between an online state and SkypeOut leaves an
// entry where it was, and later insertions take the list as they find it.
void Place(ContactEntry* entry) {
  if (g_contacts.head == nullptr) return Append(entry);
  const bool anySkypeOut = g_index.linkedWithStatus[osSkypeOut] != 0;
  const bool anyOffline = g_index.linkedWithStatus[osOffline] != 0;
  ContactEntry* firstSkypeOut = nullptr;
  ContactEntry* firstOffline = nullptr;
  for (ContactEntry* p = g_contacts.head;
       p != nullptr && ((anySkypeOut && firstSkypeOut == nullptr) || (anyOffline && firstOffline == nullptr));
       p = p->next) {
    if (firstSkypeOut == nullptr && p->status == osSkypeOut) firstSkypeOut = p;
    if (firstOffline == nullptr && p->status == osOffline) firstOffline = p;
  }
  const char* key = SortKey(*entry);
  auto notBefore = [key](const ContactEntry* p) { return CompareKeys(SortKey(*p), key) >= 0; };

  if (entry->status == osOffline) {
    for (ContactEntry* p = firstOffline; p != nullptr; p = p->next)
      if (notBefore(p)) return InsertBefore(p, entry);
    return Append(entry);
  }
  if (entry->status == osSkypeOut) {
    if (firstSkypeOut == nullptr) {
      if (firstOffline != nullptr) return InsertBefore(firstOffline, entry);
      return Append(entry);
    }
    for (ContactEntry* p = firstSkypeOut;; p = p->next) {
      if (notBefore(p)) return InsertBefore(p, entry);
      if (p->next == nullptr) return Append(entry);
      if (p->next == firstOffline) return InsertBefore(firstOffline, entry);
    }
  }
  for (ContactEntry* p = g_contacts.head; p != nullptr; p = p->next)
    if (p == firstSkypeOut || p == firstOffline || notBefore(p)) return InsertBefore(p, entry);
  Append(entry);
}

void InsertSorted(ContactEntry* entry) {
  Place(entry);
  ++g_index.linkedWithStatus[entry->status];
}

// A changed key or group: the entry takes its new place.
void Replace(ContactEntry* entry) {
  if (g_contacts.count <= 1) return;
  Unlink(entry);
  InsertSorted(entry);
}

ContactEntry* FindExact(const char* handle) {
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
  auto* entry = new ContactEntry;
  entry->handle = handle;
  entry->status = status;
  slot->second = entry;
  ++g_contacts.count;
  InsertSorted(entry);
}

void ContactRemove(const char* handle) {
  ContactEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  Unlink(entry);
  g_index.byFoldedHandle.erase(Folded(handle));
  delete entry;
  --g_contacts.count;
}

void ContactSetStatus(const char* handle, uint8_t status) {
  ContactEntry* entry = FindExact(handle);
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
}

void ContactSetDisplayName(const char* handle, const char* utf8Name) {
  ContactEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  char name[sizeof entry->displayName];
  ToHandsetName(utf8Name, name, sizeof name - 1);
  const bool sameKey = EqualIgnoringCase(name, entry->displayName);
  std::memcpy(entry->displayName, name, sizeof name);
  if (!sameKey) Replace(entry);
}

void ContactSetFullName(const char* handle, const char* utf8Name) {
  ContactEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  char name[sizeof entry->fullName];
  ToHandsetName(utf8Name, name, sizeof name - 1);
  // The display name, when there is one, is the key: the order holds.
  const bool sameKey = EqualIgnoringCase(name, entry->fullName) || entry->displayName[0] != 0;
  std::memcpy(entry->fullName, name, sizeof name);
  if (!sameKey) Replace(entry);
}

void ContactClear() {
  for (ContactEntry* p = g_contacts.head; p != nullptr;) {
    ContactEntry* next = p->next;
    delete p;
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
