// The Skype user's contacts as the handsets browse them: a live list kept
// in display order (online, then SkypeOut, then offline; each group by name),
// a frozen copy the handsets page through, and one contact's profile.
#pragma once

#include <cstdint>
#include <string>

#include "skype/status.h"

struct ContactEntry {
  std::string handle;        // a Skype name, or "+" and a number for SkypeOut
  char displayName[15] = {};  // handset characters, at most 14; empty until reported
  char fullName[21] = {};     // handset characters, at most 20
  uint8_t status = osOffline;
  ContactEntry* next = nullptr;
  ContactEntry* prev = nullptr;
};

// Both lists own their entries.
struct ContactList {
  ContactEntry* head = nullptr;
  uint16_t count = 0;
};

struct ContactSnapshot {
  ContactEntry* head = nullptr;
  uint16_t count = 0;
};

// The contact whose details a handset asked for.
struct UserProfile {
  char handle[33] = {};
  char rudirHome[21] = {};  // dial characters only
  char rudirOffice[21] = {};
  char rudirMobile[21] = {};
  uint8_t sex = 0;  // 1 male, 2 female
  uint8_t birthday[5] = {};  // BCD century, year, month, day; 0xFF first = none
  char language[11] = {};
  char country[21] = {};
  char province[21] = {};
  char city[21] = {};
  int32_t timeZone = 0;  // minutes
};

// The counts are 16-bit, and 0xFFFF means "not found" to the handsets.
inline constexpr uint16_t kMaxContacts = 0xFFFE;
inline constexpr uint16_t kNotFound = 0xFFFF;

ContactList& Contacts();
ContactSnapshot& Snapshot();
UserProfile& Profile();

// The display name, else the full name, else the handle.
const char* SortKey(const ContactEntry& entry);
// Bytes folded to upper case ("a" to "z" only), compared unsigned: <0, 0, >0.
int CompareKeys(const char* a, const char* b);

// Live list. Adding ignores a handle already present in any letter case
// (and any beyond kMaxContacts); the other operations need the exact handle.
void ContactAdd(const char* handle, uint8_t status);
void ContactRemove(const char* handle);
void ContactSetStatus(const char* handle, uint8_t status);
void ContactSetDisplayName(const char* handle, const char* utf8Name);
void ContactSetFullName(const char* handle, const char* utf8Name);
void ContactClear();

// Snapshot. The lookups report the snapshot's count through `count` when
// it is given.
void SnapshotTake();
void SnapshotClear();
const ContactEntry* SnapshotAt(uint16_t index, uint16_t* count = nullptr);
// The first entry whose key starts with `letter` once "A" to "Z" are folded
// to lower case; `index` gets its position, or kNotFound.
const ContactEntry* SnapshotFindByInitial(uint8_t letter, uint16_t* index, uint16_t* count = nullptr);
// Handles compared ignoring letter case; none for a null handle.
const ContactEntry* SnapshotFindByHandle(const char* handle, uint16_t* count = nullptr);

void ClearUserProfile();

// Fresh state: both lists released, the profile cleared.
void ResetContactStore();
