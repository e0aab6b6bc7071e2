// Who is calling: gathered for one incoming call at a time (the call named
// by identifyCallId) and sent to the handsets.
#pragma once

#include <cstdint>

enum CallerIdentityFlag : uint8_t {
  ciStamped = 1,
  ciSkypeToSkype = 2,
  ciNumberUnavailable = 4,
  ciNoSeparateName = 16,
};

struct CallerIdentity {
  uint8_t stamp[4] = {};  // BCD month, day, hour, minute of local time
  uint8_t flags = 0;
  uint8_t numberLength = 0;  // at most 32
  char number[33] = {};
  uint8_t nameLength = 0;  // at most 10, handset characters
  char name[11] = {};
};

// The one record.
CallerIdentity& CallerId();

// Forgets everything gathered: a new call is being identified.
void ClearCallerIdentity();
