#include "skype/contacts.h"

#include <cstring>

#include "skype/charset.h"

namespace {

ContactList g_contacts;
ContactSnapshot g_snapshot;
UserProfile g_profile;

uint8_t Fold(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(const char* a, const char* b) { return CompareKeys(a, b) == 0; }

void Unlink(ContactEntry*& head, ContactEntry* entry) {
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  entry->next = entry->prev = nullptr;
}

void InsertBefore(ContactEntry*& head, ContactEntry* at, ContactEntry* entry) {
  entry->next = at;
  entry->prev = at->prev;
  if (at->prev != nullptr) at->prev->next = entry;
  else head = entry;
  at->prev = entry;
}

void Append(ContactEntry* tail, ContactEntry* entry) {
  tail->next = entry;
  entry->prev = tail;
  entry->next = nullptr;
}

// Places an unlinked entry. The group starts are those of the list as it
// stands: a status change between an online state and SkypeOut leaves an
// entry where it was, and later insertions take the list as they find it.
void InsertSorted(ContactEntry* entry) {
  ContactEntry*& head = g_contacts.head;
  entry->next = entry->prev = nullptr;
  if (head == nullptr) {
    head = entry;
    return;
  }
  ContactEntry* firstSkypeOut = nullptr;
  ContactEntry* firstOffline = nullptr;
  ContactEntry* tail = nullptr;
  for (ContactEntry* p = head; p != nullptr; p = p->next) {
    if (firstSkypeOut == nullptr && p->status == osSkypeOut) firstSkypeOut = p;
    if (firstOffline == nullptr && p->status == osOffline) firstOffline = p;
    tail = p;
  }
  const char* key = SortKey(*entry);
  auto notBefore = [key](const ContactEntry* p) { return CompareKeys(SortKey(*p), key) >= 0; };

  if (entry->status == osOffline) {
    if (firstOffline != nullptr)
      for (ContactEntry* p = firstOffline; p != nullptr; p = p->next)
        if (notBefore(p)) return InsertBefore(head, p, entry);
    return Append(tail, entry);
  }
  if (entry->status == osSkypeOut) {
    if (firstSkypeOut == nullptr) {
      if (firstOffline != nullptr) return InsertBefore(head, firstOffline, entry);
      return Append(tail, entry);
    }
    for (ContactEntry* p = firstSkypeOut;; p = p->next) {
      if (notBefore(p)) return InsertBefore(head, p, entry);
      if (p->next == nullptr) return Append(p, entry);
      if (p->next == firstOffline) return InsertBefore(head, firstOffline, entry);
    }
  }
  for (ContactEntry* p = head; p != nullptr; p = p->next)
    if (p == firstSkypeOut || p == firstOffline || notBefore(p)) return InsertBefore(head, p, entry);
  Append(tail, entry);
}

void Replace(ContactEntry* entry) {
  if (g_contacts.count <= 1) return;
  Unlink(g_contacts.head, entry);
  InsertSorted(entry);
}

ContactEntry* FindExact(const char* handle) {
  if (handle == nullptr) return nullptr;
  for (ContactEntry* p = g_contacts.head; p != nullptr; p = p->next)
    if (p->handle == handle) return p;
  return nullptr;
}

template <typename List>
void ReleaseAll(List& list) {
  for (ContactEntry* p = list.head; p != nullptr;) {
    ContactEntry* next = p->next;
    delete p;
    p = next;
  }
  list.head = nullptr;
  list.count = 0;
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
  for (const ContactEntry* p = g_contacts.head; p != nullptr; p = p->next)
    if (EqualIgnoringCase(p->handle.c_str(), handle)) return;
  auto* entry = new ContactEntry;
  entry->handle = handle;
  entry->status = status;
  ++g_contacts.count;
  InsertSorted(entry);
}

void ContactRemove(const char* handle) {
  ContactEntry* entry = FindExact(handle);
  if (entry == nullptr) return;
  Unlink(g_contacts.head, entry);
  delete entry;
  --g_contacts.count;
}

void ContactSetStatus(const char* handle, uint8_t status) {
  ContactEntry* entry = FindExact(handle);
  if (entry == nullptr || entry->status == status) return;
  const bool regroup = entry->status == osOffline || status == osOffline;
  entry->status = status;
  if (regroup) Replace(entry);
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

void ContactClear() { ReleaseAll(g_contacts); }

void SnapshotTake() {
  SnapshotClear();
  ContactEntry* tail = nullptr;
  for (const ContactEntry* p = g_contacts.head; p != nullptr; p = p->next) {
    auto* copy = new ContactEntry;
    copy->handle = p->handle;
    std::memcpy(copy->displayName, p->displayName, sizeof copy->displayName);
    std::memcpy(copy->fullName, p->fullName, sizeof copy->fullName);
    copy->status = p->status;
    if (tail == nullptr) g_snapshot.head = copy;
    else Append(tail, copy);
    tail = copy;
    ++g_snapshot.count;
  }
}

void SnapshotClear() { ReleaseAll(g_snapshot); }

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
