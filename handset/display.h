// Time and idle-screen messages to the handsets.
#pragma once

#include <cstdint>

// The idle screen: local time, status and the voicemail flag. Nothing
// while the base station is absent.
void SendIdleDisplayUpdate(uint8_t address);

// Stamps the caller identity with the local date and time, once per call.
void StampCallerTime();

// Sends the caller identity to every handset once it has its stamp, and
// ends the identification of that call.
void SendCallerIdentity();
