// The program's fixed conversations with Skype.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum CallAction : uint8_t {
  caFinish = 0,
  caAnswer = 1,  // also resumes a held call
  caHold = 2,
};

// Announces the program, loads statuses, voicemails and contacts, sets
// auto-away and routes the audio. 0 when every step was sent, 1 when it
// stopped early.
int StartupQueries();

// ---- waits ----
// Every wait of the phone sleeps 10 ms and then dispatches once, round after
// round, so whatever happens meanwhile (Skype's texts, the station's
// reports, the tick and the handset-link timers) is handled inside it and
// may change what the waiting handler had in hand. Waits nest: a handler
// that runs inside one may wait too, down to kMaxWaitDepth; a wait that
// would go deeper ends at once, as if its time had run out.
inline constexpr int kMaxWaitDepth = 6;

// Waits (named for what they wait for) until `done` holds, checked before
// every round, or `ms` have passed. 0 when it held, 1 otherwise.
int WaitUntil(const char* name, uint32_t ms, const std::function<bool()>& done);

// The waits running now, the deepest nesting since the Skype client was
// reset, and the name of the innermost wait ("" when none runs).
int WaitDepth();
int DeepestWait();
const char* InnermostWait();

struct CallInHand;

// A call-status command that waits up to about 4 s for Skype's
// confirmation of this command for this call: 0 confirmed, 1 no
// confirmation (not sent, time up, or the wait could not start), 2 Skype
// answered with an error, 3 the call ended at Skype meanwhile, 255 unknown
// action (nothing sent). Given the call in hand, the wait also ends as soon
// as that changes: the caller will not act on the answer any more. A
// confirmation that comes after its wait ended is used up all the same.
// Given `errorSure`, it tells for an error whether it is surely this
// command's: no other command went to Skype after it (Skype answers in
// order, but one command may never be answered).
int CallCommand(uint8_t action, int32_t callId, const CallInHand* hand = nullptr, bool* errorSure = nullptr);

// Sends "SET CALL <id> STATUS FINISHED" without waiting (a call turned
// away). Skype answers it all the same, in its turn: its answer, an error
// too, is used up then, not taken for another command's.
void SendFinish(int32_t callId);
// Sends "SET CALL <id> STATUS ONHOLD" so, without waiting; a client may
// leave it unanswered.
void SendHold(int32_t callId);

// For the parser: a "CALL <n> STATUS <word>" text. True when it answers a
// call command (waiting, or one whose wait ended before it came) and is
// used up by it; false when it is for the bridge. A text telling that the
// call ended ends the waits for that call without being used up.
bool TakeCallConfirmation(int32_t callId, std::string_view status);
// For the parser: whose answer an "ERROR" text is. A call command's (the
// one being sent, else, as Skype answers in order, the oldest one still
// unanswered, waiting or not) is used up by it; the placed call's ("CALL
// <target>" refused) is for the bridge, and comes before a command whose
// wait ended unanswered; a voicemail key's is nobody's concern, and so
// comes before one too; any other command's is for nobody. An error that
// cannot refuse a number (one that only a call's status change or tones
// get) passes the call placed by; one that only a number gets (a target
// not known or empty) is the call placed's first.
enum CallErrorOwner : uint8_t { ceNone, ceCallCommand, cePlacedCall, ceVoicemailKey };
enum CallErrorKind : uint8_t { ekAny, ekNotANumbers, ekOnlyANumbers };
uint8_t TakeCallError(uint8_t kind);
// Whether the last status Skype told of the call (one of the last few it
// told of) is INPROGRESS.
bool ToldInProgress(int32_t callId);
// Whether that INPROGRESS was the late answer of an answer or resume whose
// wait had ended (used up, not told to the bridge).
bool ToldInProgressByALateAnswer(int32_t callId);
// How many status texts Skype told of a call lately (counting on; 0 for a
// call it has not told of).
uint16_t TimesTold(int32_t callId);
// Whether the last status Skype told of the call is a hold.
bool ToldHeld(int32_t callId);
// Whether Skype named this call going out while no number was being placed
// (a call placed at the PC).
bool PlacedUnasked(int32_t callId);
// A call's commands whose wait ended unanswered will never be answered
// (Skype answered a later question about the call): forgotten.
void ForgetLateCommands(int32_t callId);
// Whether a call command waits for its confirmation.
bool CallConfirmationAwaited();
// Skype went away: no confirmation will come, the waits for them end.
void ForgetCallConfirmations();

// "CALL " and the target, when Skype is attached. A target is sent whole
// or not at all: one holding a zero byte is not sent. 0 when Skype took
// it, 1 when no call was placed.
int PlaceCall(uint8_t length, const uint8_t* target);

// A key pressed while a voicemail plays, for the mailbox behind it:
// "ALTER VOICEMAIL <id> DTMF <key>". Not every client has it: one without
// answers with an error, which is then this command's and ends nothing
// else. Its answer is looked out for as long as a late call command's.
void SendVoicemailKey(int32_t voicemailId, char key);
// For the parser: "ALTER VOICEMAIL <id> DTMF <key>" came back; true when
// it answered a key sent.
bool TakeVoicemailKeyAnswer(int32_t voicemailId);

// Starts the identification of an incoming call; SkypeSend's result.
int QueryCallType(int32_t callId);

// A pause of n rounds of 10 ms, dispatching after each: a wait.
void PumpFor(int n);

// Waits for an AwaitFlags member, up to about 4 s. 0 as soon as it is 2
// (WaitUntilArrived) or no longer 1 (WaitWhileAwaited), else 1.
int WaitUntilArrived(const uint8_t& flag);
int WaitWhileAwaited(const uint8_t& flag);

// Sends a command and waits up to about 8 s for Skype's next text
// (SkypeSendAndWait), as a wait of its own. 1 when nothing was sent. When
// the wait would nest too deep the command is sent without waiting.
int AskSkype(const char* command);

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
// statuses and flags, awaited confirmations, contacts, snapshot, profile,
// voicemails, the menu item.
void ResetSkypeClient();
