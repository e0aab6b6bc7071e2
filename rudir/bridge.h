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

// Ends call n at Skype without waiting for the confirmation; like finish,
// the bridge remembers the number.
void RejectCall(int32_t callId);

// The confirmed call commands of the handlers, each a wait of up to about
// 4 s for Skype's confirmation with the loop running. Each takes the call
// in hand (rudir.h) as it starts waiting and returns whether it is still
// the same afterwards: only then may the caller go on with what it decided
// before the wait; otherwise a handler that ran inside the wait has
// already dealt with what changed.
//
// finish(n): clears the number first, so that nothing running inside the
// wait takes the call for one still up, then ends it at Skype. The bridge
// keeps the last few numbers it finished, so that a late notice of such a
// call does not ring the handsets anew.
bool FinishCall(int32_t& callId);
// finish(n) of a call the phone has already let go of; nothing follows it.
void FinishLetGo(int32_t callId);
// answer(n), which also resumes a held call, and hold(n). Given `refused`,
// it tells whether Skype surely refused the command (an error that no
// other command's answer can be). `secondAside`: the answer of the first
// call stands whatever becomes of the second meanwhile.
bool AnswerAndWait(int32_t callId, bool* refused = nullptr, bool secondAside = false);
// Each tick: a call that Skype has in progress by the phone's own answer,
// told after its handset hung up, is held at Skype.
void HoldAnswersNobodyHas();
bool HoldAndWait(int32_t callId, bool* refused = nullptr);

// Fresh bridge: no caller identity, no finished calls remembered.
void ResetCallBridge();
