/*
 * Keeps the voicemails as a doubly linked chain owned by the list record, with a tail pointer and
 * a map from id to entry beside it, so appends and lookups need no walk. Every add, remove and
 * setter finds its entry through the map, and only VoicemailAt walks the chain. Add, Remove and
 * Clear must keep the chain, the map, the tail and both counts in step.
 */
#include "skype/voicemails.h"

#include <unordered_map>

#include "skype/charset.h"

namespace {

// Beside the record: the tail, so that listed voicemails are appended at
// once, and the entries by id, so that no lookup walks the list.
struct VoicemailIndex {
  VoicemailEntry* tail = nullptr;
  std::unordered_map<int32_t, VoicemailEntry*> byId;
};

VoicemailList g_voicemails;
VoicemailIndex g_index;

}  // namespace

VoicemailList& Voicemails() { return g_voicemails; }

VoicemailEntry* VoicemailFind(int32_t id) {
  const auto it = g_index.byId.find(id);
  return it == g_index.byId.end() ? nullptr : it->second;
}

void VoicemailAdd(int32_t id, bool known) {
  if (g_voicemails.count >= kMaxVoicemails) return;
  // emplace reserves the id before anything is built, so a duplicate id returns here with the list
  // unchanged. The empty slot is filled with the new entry just below.
  const auto [slot, added] = g_index.byId.emplace(id, nullptr);
  if (!added) return;
  auto* entry = new VoicemailEntry;
  entry->id = id;
  slot->second = entry;
  ++g_voicemails.count;
  VoicemailEntry*& head = g_voicemails.head;
  // Known entries are appended as played, and new arrivals are pushed at the head as unplayed. For
  // example, adding known 5 and then new 9 gives the order 9, 5.
  if (known) {
    entry->unplayed = 0;
    entry->prev = g_index.tail;
    if (g_index.tail != nullptr) g_index.tail->next = entry;
    else head = entry;
    g_index.tail = entry;
  } else {
    entry->unplayed = 1;
    ++g_voicemails.unplayedCount;
    entry->next = head;
    if (head != nullptr) head->prev = entry;
    else g_index.tail = entry;
    head = entry;
  }
}

bool VoicemailRemove(int32_t id) {
  VoicemailEntry* entry = VoicemailFind(id);
  if (entry == nullptr) return false;
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else g_voicemails.head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  else g_index.tail = entry->prev;
  g_index.byId.erase(id);
  --g_voicemails.count;
  if (entry->unplayed != 0) --g_voicemails.unplayedCount;
  delete entry;
  return true;
}

void VoicemailSetUnplayed(int32_t id, uint8_t unplayed) {
  VoicemailEntry* entry = VoicemailFind(id);
  if (entry == nullptr || entry->unplayed == unplayed) return;
  // The count of unplayed ones is of those marked 1.
  if (entry->unplayed == 1) --g_voicemails.unplayedCount;
  entry->unplayed = unplayed;
  // For example, going from 2 to 1 takes only this raise, and going from 1 to 0 takes only the
  // drop above.
  if (entry->unplayed == 1) ++g_voicemails.unplayedCount;
}

void VoicemailSetPartnerHandle(int32_t id, const char* text) {
  VoicemailEntry* entry = VoicemailFind(id);
  if (entry == nullptr || text == nullptr || entry->partnerHandle) return;
  entry->partnerHandle = text;
}

void VoicemailSetPartnerName(int32_t id, const char* utf8Name) {
  VoicemailEntry* entry = VoicemailFind(id);
  if (entry == nullptr || utf8Name == nullptr || utf8Name[0] == 0 || entry->partnerName) return;
  char name[33];
  // A conversion that returns 0 leaves partnerName unset, so a later name can still take its
  // place.
  if (ToHandsetName(utf8Name, name, sizeof name - 1) == 0) return;
  entry->partnerName = name;
}

void VoicemailSetTimestamp(int32_t id, uint32_t timestamp) {
  if (VoicemailEntry* entry = VoicemailFind(id)) entry->timestamp = timestamp;
}

void VoicemailSetDuration(int32_t id, uint16_t seconds) {
  if (VoicemailEntry* entry = VoicemailFind(id)) entry->duration = seconds;
}

void VoicemailClear() {
  for (VoicemailEntry* p = g_voicemails.head; p != nullptr;) {
    // next is read before the entry is deleted. The map and tail are reset just after, since they
    // still point at the freed entries.
    VoicemailEntry* next = p->next;
    delete p;
    p = next;
  }
  g_voicemails = VoicemailList{};
  g_index = VoicemailIndex{};
}

const VoicemailEntry* VoicemailAt(uint16_t index) {
  if (index >= g_voicemails.count) return nullptr;
  const VoicemailEntry* p = g_voicemails.head;
  // Walks from the head, so index 0 is the newest arrival and the cost grows with the index.
  for (uint16_t i = 0; i < index && p != nullptr; ++i) p = p->next;
  return p;
}

void ResetVoicemails() { VoicemailClear(); }
