// State of the handset link.
#pragma once

#include <cstdint>

struct HandsetState {
  uint8_t handsetSetting = 0;
  // The voicemail a handset chose to hear, by its Skype id.
  bool voicemailSelected = false;
  int32_t selectedVoicemailId = 0;
  // Its list index as the handset gave it; the end-of-playback notice
  // names the voicemail by it.
  uint16_t selectedVoicemailIndex = 0;
  // Tick of the last callback that proved the base alive.
  uint32_t lastBaseActivity = 0;
  // Ticks until the next midnight check.
  uint16_t idleCheckCountdown = 100;
  // Handsets whose call request was refused and whose release is still to
  // be confirmed: that confirmation is no part of the call in progress.
  uint8_t refusedPending[256 / 8] = {};
  // A feature request is waiting for Skype's answer.
  bool requestWaiting = false;
};

HandsetState& Handset();
