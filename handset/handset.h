// State of the handset link.
#pragma once

#include <cstdint>

// The station answers a release at once; an answer still missing after
// this many ticks (2 s) was lost on the radio.
inline constexpr uint8_t kReleaseAnswerTicks = 20;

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
  // Handsets the phone released whose answer (RELEASE_res) is still to come,
  // and the call that was in hand when each release went out (the ring
  // address 0 too).
  uint8_t releaseOwed[256 / 8] = {};
  int32_t releasedDuring[256] = {};
  // Ticks that each owed answer has left before it is taken as lost on
  // the radio.
  uint8_t releaseAnswerTicks[256] = {};
  // How many answers each address is owed (a release may follow another
  // before the first is answered).
  uint8_t releaseOwedCount[256] = {};
  // Lines the handsets took (counted round), and the count when each
  // release went out.
  uint8_t lineCount = 0;
  uint8_t releaseLine[256] = {};
  // How many of the answers each address is owed are no part of the call
  // in progress: the ends of refused call requests, or of a release that
  // the handset's own hang-up overtook. (Answers come in order; a refused
  // request may follow another before the first is answered.)
  uint8_t staleReleases[256] = {};
  // A feature request is waiting for Skype's answer.
  bool requestWaiting = false;
  // The call that the ring-again timer rings again.
  int32_t ringAgainCall = 0;
};

HandsetState& Handset();

// One bit per handset number.
bool HandsetBit(const uint8_t (&bits)[256 / 8], uint8_t handset);
void SetHandsetBit(uint8_t (&bits)[256 / 8], uint8_t handset, bool on);
