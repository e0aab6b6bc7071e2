// The Skype user's voicemails: newest arrivals first, then those Skype
// listed at start-up in its order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct VoicemailEntry {
  uint8_t unplayed = 0;
  int32_t id = 0;
  uint16_t duration = 0;   // seconds
  uint32_t timestamp = 0;  // seconds since 1970 UTC
  std::optional<std::string> partnerHandle;  // UTF-8, as Skype reported it
  std::optional<std::string> partnerName;    // handset characters, at most 32
  VoicemailEntry* next = nullptr;
  VoicemailEntry* prev = nullptr;
};

// Owns its entries. Both counts fit their fields: the list takes no more
// than kMaxVoicemails entries.
struct VoicemailList {
  VoicemailEntry* head = nullptr;
  uint16_t count = 0;
  int16_t unplayedCount = 0;
};

inline constexpr uint16_t kMaxVoicemails = 0x7FFF;

VoicemailList& Voicemails();

// `known`: listed by Skype at start-up (appended, played); otherwise newly
// arrived (at the head, unplayed). An id already present changes nothing.
void VoicemailAdd(int32_t id, bool known);
// False when the id was not in the list.
bool VoicemailRemove(int32_t id);
void VoicemailSetUnplayed(int32_t id, uint8_t unplayed);
// Only the first handle counts.
void VoicemailSetPartnerHandle(int32_t id, const char* text);
// Only the first name that converts well counts; empty names are ignored.
void VoicemailSetPartnerName(int32_t id, const char* utf8Name);
void VoicemailSetTimestamp(int32_t id, uint32_t timestamp);
void VoicemailSetDuration(int32_t id, uint16_t seconds);
void VoicemailClear();

const VoicemailEntry* VoicemailAt(uint16_t index);
VoicemailEntry* VoicemailFind(int32_t id);

// Fresh state.
void ResetVoicemails();
