// What Skype has said about itself and its user, and the handshake between
// a command sequence that waits for an answer and the parser that sees it.
#pragma once

#include <cstdint>

// The user's and the contacts' online status, as the handsets show it.
enum OnlineStatusCode : uint8_t {
  osOnline = 0,
  osOffline = 1,  // also any word not listed
  osNotAvailable = 2,
  osAway = 3,
  osInvisible = 4,
  osDoNotDisturb = 5,
  osSkypeMe = 6,
  osSkypeOut = 7,
};

enum ConnStatusCode : uint8_t {
  cnOnline = 0,
  cnOther = 1,
  cnConnecting = 2,
  cnPausing = 3,
  cnLoggedOut = 4,
};

struct SkypeStatusRecord {
  char version[21] = {};  // at most 20 characters
  uint8_t userStatus = osOffline;
  uint8_t connStatus = cnOther;
  char currentUserHandle[33] = {};  // at most 32 characters
};

// 1 = a sequence waits; the parser sets 2 when the awaited reply arrived
// (for the snapshot: 0 taken, 2 an error). The call commands' confirmations
// are awaited each by its own command (skype/commands.h).
struct AwaitFlags {
  uint8_t friendsAwaited = 0;
  uint8_t voicemailsAwaited = 0;
  uint8_t snapshotAwaited = 0;
};

// The one status record and the one set of flags.
SkypeStatusRecord& SkypeStatus();
AwaitFlags& Awaited();

// The whole word, byte for byte and case-sensitive; null reads as "".
uint8_t OnlineStatusOf(const char* word);
uint8_t ConnStatusOf(const char* word);

// Fresh status record and flags.
void ResetSkypeStatus();
