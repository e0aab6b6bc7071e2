// The call bridge between Skype calls and the handsets' call.
#pragma once

#include <cstdint>

// The identity of the caller being identified (identifyCallId), as the
// handsets show it.
enum CallerIdentityFlag : uint8_t {
  ciStamped = 1,
  ciSkypeToSkype = 2,
  ciNumberUnavailable = 4,
  ciNoName = 16,
};

struct CallerIdentity {
  uint8_t stamp[4] = {};  // BCD month, day, hour, minute of local time
  uint8_t flags = 0;
  uint8_t numberLength = 0;  // at most 32
  char number[33] = {};
  uint8_t nameLength = 0;  // at most 10, handset characters
  char name[11] = {};
};

inline constexpr uint8_t kMaxCallerNumber = 32;
inline constexpr uint8_t kMaxCallerName = 10;

// The one caller identity record.
CallerIdentity& CallerId();

// The handset's recall key.
void HandleRecall();

// A Skype "CALL " notification: the text after "CALL ".
void HandleCallNotification(const char* text);

// A Skype "ERROR " notification: the text after "ERROR ".
void HandleErrorNotification(const char* text);

// Ends call n at Skype without waiting for the confirmation.
void RejectCall(int32_t callId);

// finish(n): ends the call at Skype, waiting for the confirmation, and
// clears the number. The bridge keeps the last few numbers it finished, so
// that a late notice of such a call does not ring the handsets anew.
void FinishCall(int32_t& callId);

// Fresh bridge: no caller identity, no finished calls remembered.
void ResetCallBridge();
