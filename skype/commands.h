// The program's fixed conversations with Skype.
#pragma once

#include <cstdint>

enum CallAction : uint8_t {
  caFinish = 0,
  caAnswer = 1,  // also resumes a held call
  caHold = 2,
};

// Announces the program, loads statuses, voicemails and contacts, sets
// auto-away and routes the audio. 0 when every step was sent, 1 when it
// stopped early.
int StartupQueries();

// A call-status command that waits up to about 4 s for Skype's
// confirmation: 0 confirmed, 1 no confirmation (or not sent), 2 Skype
// answered with an error, 255 unknown action (nothing sent).
int CallCommand(uint8_t action, int32_t callId);

// "CALL " and the target (0 to 122 bytes), when Skype is attached.
void PlaceCall(uint8_t length, const uint8_t* target);

// Starts the identification of an incoming call; SkypeSend's result.
int QueryCallType(int32_t callId);

// n times: sleep 10 ms, then pump once.
void PumpFor(int n);
