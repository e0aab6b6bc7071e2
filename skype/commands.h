// The program's fixed conversations with Skype.
#pragma once

#include <cstdint>
#include <string>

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

// "CALL " and the target, when Skype is attached. A target is sent whole
// or not at all: one holding a zero byte is not sent.
void PlaceCall(uint8_t length, const uint8_t* target);

// Starts the identification of an incoming call; SkypeSend's result.
int QueryCallType(int32_t callId);

// n times: sleep 10 ms, then pump once.
void PumpFor(int n);

// Waits for an AwaitFlags member, checking before each of at most 400
// rounds of PumpFor(1). 0 as soon as it is 2 (WaitUntilArrived) or no
// longer 1 (WaitWhileAwaited); 1 when the rounds ran out (about 4 s).
int WaitUntilArrived(const uint8_t& flag);
int WaitWhileAwaited(const uint8_t& flag);

// The tray menu's "AUTOAWAY OFF" item, which the start-up queries follow.
// Checked until the shell says otherwise.
void SetAutoAwayOffChecked(bool checked);
bool AutoAwayOffChecked();

// Sends a command that names a handle or a target, built to its full
// length: one cut short would name someone else. A command too long for
// the channel is not sent at all, and gives 0 as nothing failed;
// otherwise SkypeSend's result.
int SendWholeCommand(const std::string& command);

// Fresh state for everything the Skype client keeps besides the link:
// statuses and flags, contacts, snapshot, profile, voicemails, the menu item.
void ResetSkypeClient();
