#include "skype/voicemails.h"

#include "skype/charset.h"

namespace {

VoicemailList g_voicemails;

}  // namespace

VoicemailList& Voicemails() { return g_voicemails; }

VoicemailEntry* VoicemailFind(int32_t id) {
  for (VoicemailEntry* p = g_voicemails.head; p != nullptr; p = p->next)
    if (p->id == id) return p;
  return nullptr;
}

void VoicemailAdd(int32_t id, bool known) {
  if (VoicemailFind(id) != nullptr || g_voicemails.count >= kMaxVoicemails) return;
  auto* entry = new VoicemailEntry;
  entry->id = id;
  ++g_voicemails.count;
  VoicemailEntry*& head = g_voicemails.head;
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
    ++g_voicemails.unplayedCount;
    entry->next = head;
    if (head != nullptr) head->prev = entry;
    head = entry;
  }
}

bool VoicemailRemove(int32_t id) {
  VoicemailEntry* entry = VoicemailFind(id);
  if (entry == nullptr) return false;
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else g_voicemails.head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  --g_voicemails.count;
  if (entry->unplayed != 0) --g_voicemails.unplayedCount;
  delete entry;
  return true;
}

void VoicemailSetUnplayed(int32_t id, uint8_t unplayed) {
  VoicemailEntry* entry = VoicemailFind(id);
  if (entry == nullptr || entry->unplayed == unplayed) return;
  entry->unplayed = unplayed;
  uint16_t count = 0;
  int16_t unplayedCount = 0;
  for (const VoicemailEntry* p = g_voicemails.head; p != nullptr; p = p->next) {
    ++count;
    if (p->unplayed == 1) ++unplayedCount;
  }
  g_voicemails.count = count;
  g_voicemails.unplayedCount = unplayedCount;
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
    VoicemailEntry* next = p->next;
    delete p;
    p = next;
  }
  g_voicemails = VoicemailList{};
}

const VoicemailEntry* VoicemailAt(uint16_t index) {
  if (index >= g_voicemails.count) return nullptr;
  const VoicemailEntry* p = g_voicemails.head;
  for (uint16_t i = 0; i < index && p != nullptr; ++i) p = p->next;
  return p;
}

void ResetVoicemails() { VoicemailClear(); }
