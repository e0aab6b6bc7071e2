/*
 * Maps Skype's status words to the handset codes by a linear search of two small tables. It also
 * holds the one status record and the one set of await flags, which SkypeStatus and Awaited hand
 * out by reference and ResetSkypeStatus returns to their defaults.
 */
#include "skype/status.h"

#include <cstring>

namespace {

SkypeStatusRecord g_status;
AwaitFlags g_awaited;

struct WordCode {
  const char* word;
  uint8_t code;
};

constexpr WordCode kOnlineWords[] = {
    {"ONLINE", osOnline}, {"AWAY", osAway},          {"NA", osNotAvailable}, {"INVISIBLE", osInvisible},
    {"DND", osDoNotDisturb}, {"SKYPEME", osSkypeMe}, {"SKYPEOUT", osSkypeOut},
};

constexpr WordCode kConnWords[] = {
    {"CONNECTING", cnConnecting}, {"PAUSING", cnPausing}, {"ONLINE", cnOnline}, {"LOGGEDOUT", cnLoggedOut},
};

// Compares whole words, case-sensitively. A null word or any word not in the table yields `other`;
// for example "away" in lower case gives osOffline for the online table.
template <size_t N>
uint8_t CodeOf(const WordCode (&table)[N], const char* word, uint8_t other) {
  if (word == nullptr) return other;
  for (const WordCode& row : table)
    if (std::strcmp(row.word, word) == 0) return row.code;
  return other;
}

}  // namespace

SkypeStatusRecord& SkypeStatus() { return g_status; }
AwaitFlags& Awaited() { return g_awaited; }

uint8_t OnlineStatusOf(const char* word) { return CodeOf(kOnlineWords, word, osOffline); }
uint8_t ConnStatusOf(const char* word) { return CodeOf(kConnWords, word, cnOther); }

void ResetSkypeStatus() {
  g_status = SkypeStatusRecord{};
  g_awaited = AwaitFlags{};
}
