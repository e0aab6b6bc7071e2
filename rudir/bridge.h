// The call bridge between Skype calls and the handsets' call.
#pragma once

#include <cstdint>

#include "rudir/caller_identity.h"

inline constexpr uint8_t kMaxCallerNumber = 32;
inline constexpr uint8_t kMaxCallerName = 10;

// The handset's recall key.
void HandleRecall();

// A Skype "CALL " notification: the text after "CALL ".
void HandleCallNotification(const char* text);

// A Skype "ERROR " notification: the text after "ERROR ".
void HandleErrorNotification(const char* text);

// Ends call n at Skype without waiting for the confirmation.
void RejectCall(int32_t callId);
