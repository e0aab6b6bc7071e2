// Time and idle-screen messages to the handsets.
#pragma once

#include <cstdint>

// The idle screen: local time, status and the voicemail flag. Nothing
// while the base station is absent.
void SendIdleDisplayUpdate(uint8_t address);
