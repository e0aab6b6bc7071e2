// Phone and call state, and the event queue that the 100 ms tick drains.
#pragma once

#include <cstdint>

// State of the primary call.
enum CallState : uint8_t {
  csIdle = 1,
  csDialing = 2,     // a handset is off hook and may dial
  csNumberSent = 3,  // "CALL" and the number went out; the call number is not known yet
  csRouting = 4,     // outgoing call known, not answered
  csConnected = 5,
  csOffered = 6,     // incoming call, handsets being rung
  csAlerting = 7,    // incoming call, a handset has alerted; caller identity requested
  csHeld = 8,
  csEnded = 10,      // the call ended or failed; waiting for hang-up or recall
};

enum SecondState : uint8_t {
  scNone = 1,
  scInProgress = 5,
  scWaiting = 7,  // a second incoming call waits; reminded every 10 s
  scHeld = 8,
};

enum VoicemailState : uint8_t {
  vmNone = 0,
  vmRequested = 1,
  vmPlaying = 2,
  vmNotFound = 3,
  vmInterrupted = 4,  // a call came in during playback; the handset is being released
};

enum SkypeLinkValue : uint8_t {
  slNotAttached = 0,
  slAttached = 1,  // idle, calls are bridged
  slPcCall = 2,    // a call handled at the PC; not bridged until it ends
  slStarting = 5,  // while the main window is built
};

// Bits of rudirFlags.
enum RudirFlag : uint8_t {
  rfCallRequestAccepted = 4,
  rfSettling = 8,       // base found again; call requests refused until timer 3
  rfBaseLibraryUp = 16,
  rfReachedVoicemail = 32,
  rfHungUpBeforeId = 64,
};

struct RudirState {
  uint8_t callState = 0;  // 0 only before the library first reports ready
  uint8_t secondState = 0;
  uint8_t voicemailState = 0;
  uint8_t skypeLink = 0;
  uint8_t baseConnected = 0;
  uint8_t engagedHandset = 0;  // 0 = none
  int32_t callId = 0;
  int32_t secondCallId = 0;
  int32_t identifyCallId = 0;
  uint8_t rudirFlags = 0;
  // The call handled at the PC while skypeLink is slPcCall (0: not known).
  int32_t pcCallId = 0;
};

// What a handler has in hand when it starts to wait for Skype: the calls,
// their states and the engaged handset. Whatever runs inside the wait may
// change them (a hang-up, a caller giving up, the base going); taken before
// the wait and compared after it, it tells the handler whether it may still
// go on with what it decided, which it does only when nothing changed.
// Skype never gives a call number twice, so equal means unchanged.
struct CallInHand {
  uint8_t callState = 0;
  uint8_t secondState = 0;
  uint8_t voicemailState = 0;
  uint8_t engagedHandset = 0;
  uint8_t baseConnected = 0;
  int32_t callId = 0;
  int32_t secondCallId = 0;
  // What becomes of the second call does not count (a wait about the
  // first call alone, which the second call's end leaves standing).
  bool secondAside = false;
  bool operator==(const CallInHand&) const = default;
};

enum RudirEventCode : uint8_t {
  evNone = 0,
  evRecallKey = 1,
  evHandsetEndCall = 7,
  evSkypeCall = 18,
  evSkypeError = 19,
  evBaseFound = 32,
  evBaseLost = 33,
  evHandsetAlerting = 129,
};

// Only the low 8 bits of code count. The payload, when there is one, is a
// block from NewTextEvent; the queue owns it from a successful post.
struct RudirEvent {
  uint32_t code = 0;
  uint8_t* payload = nullptr;
};

// The one phone state record.
RudirState& Rudir();

CallInHand TakeCallInHand();
bool StillInHand(const CallInHand& hand);

// Posts an event. False, and nothing queued, when all 16 slots are taken:
// the payload then stays with the caller, who releases it.
bool PostRudirEvent(uint32_t code, uint8_t* payload);

// Moves the oldest event into the current event (code 0 when empty).
void TakeRudirEvent(RudirEvent& current);

// Releases every queued payload and empties the queue.
void ResetEventQueue();

// Takes Skype's call and error texts (events 18 and 19) out of the queue,
// releasing their payloads; the other events stay, in their order.
void DropQueuedSkypeTexts();

// Takes at most one event, dispatches it and releases its payload: the last
// step of every 100 ms tick.
void DrainRudirEvents();

// Acts on the current event.
void DispatchRudirEvent();

// The ready reset: the library (re)started, so no call can be up.
void ResetRudirState();

// The call reset: on base lost and on Skype log-out.
void ResetCalls();

// Lets go of what the phone has on the handsets (the ring, and the handset
// engaged): on base lost, Skype log-out and suspend.
void ReleaseTheHandsets();

// Events in the queue now (for the status of the queue, and for tests).
int QueuedRudirEvents();
// Posts turned away by a full queue since the module was reset.
uint32_t RefusedRudirEvents();

// Fresh state for the whole module (queue emptied, state zeroed).
void ResetRudirModule();

// The payload of events 18 and 19: [text length + 1][text][0]. The length
// byte is read as a signed count by its users, so a longer text is cut to
// kMaxTextEventLength bytes (at the last whole UTF-8 character). Returns
// null when no memory is left.
inline constexpr uint32_t kMaxTextEventLength = 126;
uint8_t* NewTextEvent(const char* text, uint32_t length);
void FreeTextEvent(uint8_t* payload);
// The text of a payload; "" for a null payload.
const char* TextEventText(const uint8_t* payload);
