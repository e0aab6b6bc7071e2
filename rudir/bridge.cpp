#include "rudir/bridge.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

#include "handset/binding.h"
#include "handset/display.h"
#include "handset/events.h"
#include "handset/handset.h"
#include "handset/requests.h"
#include "os/clock.h"
#include "os/platform.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/charset.h"
#include "skype/commands.h"
#include "skype/parser.h"
#include "skype/transport.h"

namespace {

enum Keyword : uint8_t {
  kwNone = 0,
  kwRouting = 2,
  kwFailed = 4,
  kwRinging = 5,
  kwBusy = 6,
  kwMissed = 7,
  kwRefused = 8,
  kwFinished = 9,
  kwCancelled = 10,
  kwOnHold = 11,
  kwLocalHold = 12,
  kwRemoteHold = 13,
  kwInProgress = 14,
  kwSubject = 15,
  kwFailureReason = 16,
  kwPstnNumber = 19,
  kwPartnerHandle = 20,
  kwPartnerName = 21,
  kwIncomingPstn = 23,
  kwIncomingP2p = 24,
};

struct Word {
  std::string_view text;
  uint8_t code;
};

// A call's properties, and the values of its STATUS and TYPE.
constexpr Word kProperties[] = {
    {"SUBJECT", kwSubject},           {"FAILUREREASON", kwFailureReason},
    {"PSTN_NUMBER", kwPstnNumber},    {"PARTNER_DISPNAME", kwPartnerName},
    {"PARTNER_HANDLE", kwPartnerHandle},
};
constexpr Word kStatuses[] = {
    {"ROUTING", kwRouting},     {"FAILED", kwFailed},       {"RINGING", kwRinging},
    {"MISSED", kwMissed},       {"REFUSED", kwRefused},     {"FINISHED", kwFinished},
    {"ONHOLD", kwOnHold},       {"LOCALHOLD", kwLocalHold}, {"REMOTEHOLD", kwRemoteHold},
    {"INPROGRESS", kwInProgress}, {"BUSY", kwBusy},         {"CANCELLED", kwCancelled},
};
constexpr Word kTypes[] = {{"INCOMING_PSTN", kwIncomingPstn}, {"INCOMING_P2P", kwIncomingP2p}};

struct Notification {
  int32_t call = 0;
  uint8_t code = kwNone;
  bool hasValue = false;
  std::string_view value;
};

template <size_t N>
uint8_t Lookup(const Word (&words)[N], std::string_view word) {
  for (const Word& w : words)
    if (w.text == word) return w.code;
  return kwNone;
}

std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find(' ')); }

// "<n> <PROPERTY> <value>": the property word after the call number decides,
// never a keyword inside a value that another user chose (a display name).
Notification Parse(const char* text) {
  Notification n;
  std::string_view whole(text);
  while (!whole.empty() && whole.front() == ' ') whole.remove_prefix(1);
  n.call = ReadNumber(whole);
  PropertyText p;
  if (!SplitPropertyText(whole, p)) return n;
  if (p.property == "STATUS") {
    n.code = Lookup(kStatuses, FirstWord(p.value));
  } else if (p.property == "TYPE") {
    n.code = Lookup(kTypes, FirstWord(p.value));
  } else {
    n.code = Lookup(kProperties, p.property);
    n.hasValue = p.hasValue && !p.value.empty();
    n.value = p.value;
  }
  return n;
}

void SendCall(const char* format, int32_t callId) {
  char command[64];
  std::snprintf(command, sizeof command, format, static_cast<long>(callId));
  SkypeSend(command);
}

void CopyField(std::string_view value, char* field, uint8_t& length, uint8_t maximum) {
  const size_t n = value.size() < maximum ? value.size() : maximum;
  std::memcpy(field, value.data(), n);
  field[n] = '\0';
  length = static_cast<uint8_t>(n);
}

void Identify(const Notification& n) {
  CallerIdentity& id = CallerId();
  switch (n.code) {
    case kwIncomingPstn:
      SendCall("GET CALL %ld PSTN_NUMBER", n.call);
      break;
    case kwIncomingP2p:
      id.flags |= ciSkypeToSkype;
      SendCall("GET CALL %ld PARTNER_HANDLE", n.call);
      SendCall("GET CALL %ld PARTNER_DISPNAME", n.call);
      break;
    case kwPstnNumber:
      id.flags |= ciNoName;
      StampCallerTime();
      if (n.hasValue && n.value.size() >= 2 && n.value[1] >= '0' && n.value[1] <= '9') {
        CopyField(n.value, id.number, id.numberLength, kMaxCallerNumber);
        NoteCallerNumber(n.call, n.value);
      } else {
        id.flags |= ciNumberUnavailable;
      }
      SendCallerIdentity();
      break;
    case kwPartnerHandle:
      if (!n.hasValue || n.value.empty()) {
        id.flags |= ciNumberUnavailable;
        break;
      }
      StampCallerTime();
      CopyField(n.value, id.number, id.numberLength, kMaxCallerNumber);
      NoteCallerNumber(n.call, n.value);
      break;
    case kwPartnerName: {
      if (!n.hasValue || n.value.empty() || n.value == std::string_view(id.number, id.numberLength)) {
        id.flags |= ciNoName;
      } else {
        StampCallerTime();
        NoteCallerName(n.call, n.value);
        std::memset(id.name, 0, sizeof id.name);
        // The value ends the text, so it is zero-terminated.
        ToHandsetCharset(n.value.data(), id.name, kMaxCallerName);
        id.nameLength = static_cast<uint8_t>(strnlen(id.name, kMaxCallerName));
      }
      SendCallerIdentity();
      break;
    }
    default:
      break;
  }
}

bool IsIdentity(uint8_t code) {
  return code == kwIncomingPstn || code == kwIncomingP2p || code == kwPstnNumber || code == kwPartnerHandle ||
         code == kwPartnerName;
}

// An INPROGRESS of a call the phone answered is its answer told late only
// this long after the answer went out: the answer's own wait, and the
// time Skype has to refuse it after that.
constexpr uint32_t kOwnAnswerToldWithinMs = 10000;

// The bridge's own state: the caller being identified, and the last calls
// this phone finished itself.
struct BridgeModule {
  CallerIdentity identity;
  int32_t finished[4] = {};
  uint8_t nextFinished = 0;
  // The last calls this phone answered or resumed itself whose answer
  // Skype has not confirmed yet, and when each answer went out.
  int32_t answered[4] = {};
  uint32_t answeredAt[4] = {};
  uint8_t nextAnswered = 0;
  // The last calls placed at the PC while the handsets had a call: Skype
  // tells their ringing as it tells an incoming call's.
  int32_t placedAtThePc[4] = {};
  uint8_t nextPlacedAtThePc = 0;
};
BridgeModule g_bridge;

void RememberAnswered(int32_t call) {
  g_bridge.answeredAt[g_bridge.nextAnswered] = os::clock().TickCount();
  g_bridge.answered[g_bridge.nextAnswered] = call;
  g_bridge.nextAnswered = static_cast<uint8_t>((g_bridge.nextAnswered + 1) % 4);
}

void ForgetAnswered(int32_t call) {
  for (int32_t& id : g_bridge.answered)
    if (id == call) id = 0;
}

// Whether an INPROGRESS of this call is the phone's own answer told late;
// it is told once, so the call is forgotten: a later one is news (the call
// resumed at the PC). So is one after the longest a client takes to answer
// (an answer it never carried out is never told).
bool TakeAnsweredHere(int32_t call) {
  if (call == 0) return false;
  const uint32_t now = os::clock().TickCount();
  for (size_t i = 0; i < std::size(g_bridge.answered); ++i)
    if (g_bridge.answered[i] == call) {
      const bool recent = now - g_bridge.answeredAt[i] < kOwnAnswerToldWithinMs;
      ForgetAnswered(call);
      return recent;
    }
  return false;
}

void RememberFinished(int32_t call) {
  g_bridge.finished[g_bridge.nextFinished] = call;
  g_bridge.nextFinished = static_cast<uint8_t>((g_bridge.nextFinished + 1) % 4);
}

void RememberPlacedAtThePc(int32_t call) {
  g_bridge.placedAtThePc[g_bridge.nextPlacedAtThePc] = call;
  g_bridge.nextPlacedAtThePc = static_cast<uint8_t>((g_bridge.nextPlacedAtThePc + 1) % 4);
}

bool PlacedAtThePc(int32_t call) {
  if (call == 0) return false;
  for (int32_t id : g_bridge.placedAtThePc)
    if (id == call) return true;
  return false;
}

bool FinishedHere(int32_t call) {
  if (call == 0) return false;
  for (int32_t id : g_bridge.finished)
    if (id == call) return true;
  return false;
}

void Ringing(int32_t call) {
  RudirState& s = Rudir();
  // Skype's RINGING for an outgoing call that the handset already hung up
  // can still be queued: it is no new incoming call. Nor is the ringing of
  // a call the user placed at the PC.
  if (FinishedHere(call) || PlacedAtThePc(call)) return;
  switch (s.callState) {
    case csIdle:
      if (s.voicemailState != vmNone && s.engagedHandset != 0) {
        StopVoicemailPlayback();
        if (s.voicemailState == vmInterrupted) return;
        ReleaseIndication(s.engagedHandset, 0);
        s.voicemailState = vmInterrupted;
        s.callId = call;
        s.callState = csOffered;
        return;
      }
      s.callId = call;
      RingAllHandsets();
      s.callState = csOffered;
      break;
    case csDialing:
    case csNumberSent:
      RejectCall(call);
      break;
    case csRouting:
    case csOffered:
    case csAlerting:
      if (call != s.callId) RejectCall(call);
      break;
    case csConnected:
      if (call == s.callId) break;
      if (s.secondState == scNone) {
        s.secondCallId = call;
        QueryCallType(call);
        SendCallStatus(4, 0);
        StartHandsetTimer(tmWaitingReminder, 100);
        s.secondState = scWaiting;
      } else if (s.secondState == scWaiting || s.secondState == scHeld) {
        if (call != s.secondCallId) RejectCall(call);
      }
      break;
    default:
      break;
  }
}

void Routing(int32_t call) {
  RudirState& s = Rudir();
  // The number dialled before the handset hung up or went back to its held
  // call: Skype names the calls it places in order, so this is that one.
  // A call Skype named before any number went out is the PC's.
  const bool atThePc = PlacedUnasked(call);
  if (!atThePc && (s.rudirFlags & rfHungUpBeforeId) && call != s.callId && call != s.secondCallId) {
    s.rudirFlags &= static_cast<uint8_t>(~rfHungUpBeforeId);
    RejectCall(call);
    return;
  }
  switch (s.callState) {
    case csIdle:
      s.skypeLink = slPcCall;
      s.pcCallId = call;
      break;
    case csDialing:
      RejectCall(call);
      break;
    case csNumberSent:
      if (atThePc) {
        RememberPlacedAtThePc(call);
        break;
      }
      s.callId = call;
      s.callState = csRouting;
      s.rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
      break;
    default:
      // A call goes out that no handset dialled: the user placed it at the
      // PC. It stays the PC's.
      if (call != s.callId && call != s.secondCallId) RememberPlacedAtThePc(call);
      break;
  }
}

// A call rings while the handset engaged is on its way out: the phone let
// go of it for this call, and its release answer is still to come.
bool EngagedHandsetLeaving() {
  const RudirState& s = Rudir();
  return (s.callState == csOffered || s.callState == csAlerting) && s.engagedHandset != 0 &&
         HandsetBit(Handset().releaseOwed, s.engagedHandset);
}

void EndedOffHook() {
  SendCallStatus(2, 2);
  Rudir().callState = csEnded;
}

// The user took the ringing call at the PC: the handsets stop ringing and
// the call is the PC's until it ends, so that a handset going off hook
// meanwhile does not finish it.
void AnsweredAtThePc(int32_t call) {
  RudirState& s = Rudir();
  ReleaseIndication(0, 0);
  StartHandsetTimer(tmRingRepeat, 0);
  // The handsets have no call now, whether or not the station answers the
  // ring's release (nothing promises it does).
  s.callState = csIdle;
  s.identifyCallId = 0;
  s.callId = 0;
  // A call period at the PC that runs already ends with its own call.
  if (s.skypeLink == slPcCall && s.pcCallId != 0) return;
  s.skypeLink = slPcCall;
  s.pcCallId = call;
}

void InProgress(int32_t call) {
  RudirState& s = Rudir();
  // While a number goes out, the held call (resumed at the PC) or the PC's
  // own call going in progress is not the number's call.
  if (s.callState == csNumberSent && call != s.secondCallId && call != s.pcCallId) {
    SendCallStatus(2, 2);
    if (s.secondState == scHeld) {
      s.rudirFlags |= rfHungUpBeforeId;
      s.callState = csEnded;
    }
  } else if (call == s.callId) {
    // The handset engaged when the call came is on its way out (the phone
    // let go of it for this call, its answer still to come): it has no part
    // in the call, which the user took at the PC.
    const bool leaving = EngagedHandsetLeaving();
    if (leaving && !TakeAnsweredHere(call))
      AnsweredAtThePc(call);
    else if (s.engagedHandset != 0)
      s.callState = csConnected;
    else if (s.callState == csOffered || s.callState == csAlerting)
      // The phone's own answer, told after the handset that took the call
      // over hung up: nobody is on it, so it is held at Skype and rings on.
      TakeAnsweredHere(call) ? SendHold(call) : AnsweredAtThePc(call);
  } else if (call == s.secondCallId) {
    // The phone's own answer or resume, told late, says nothing new.
    if (!TakeAnsweredHere(call)) s.secondState = scInProgress;
  }
}

void MissedPrimary() {
  RudirState& s = Rudir();
  s.callId = 0;
  if (s.callState == csRouting && s.secondState == scHeld && s.secondCallId != 0) {
    EndedOffHook();
    return;
  }
  // A call that rang while a handset was still engaged from the call before
  // stops ringing as well.
  if ((s.callState == csOffered || s.callState == csAlerting) && s.engagedHandset != 0) ReleaseIndication(0, 0);
  s.callState = csIdle;
  s.identifyCallId = 0;
  ReleaseIndication(s.engagedHandset, 0);
}

void Missed(int32_t call) {
  RudirState& s = Rudir();
  if (call == s.callId) {
    MissedPrimary();
  } else if (call == s.secondCallId) {
    if (s.secondState == scWaiting) StartHandsetTimer(tmWaitingReminder, 0);
    s.secondState = scNone;
    s.secondCallId = 0;
    s.identifyCallId = 0;
  }
}

void Failed(int32_t call) {
  RudirState& s = Rudir();
  // A ringing call refused at the PC while the handset engaged is on its
  // way out (the phone let it go for this call, its answer still to come):
  // that handset has no part in it, and the call ends as a missed one.
  if (call == s.callId && EngagedHandsetLeaving()) {
    MissedPrimary();
    return;
  }
  if (call == s.callId) {
    s.callId = 0;
    if ((s.callState == csRouting && s.secondState == scHeld) || s.engagedHandset != 0) {
      EndedOffHook();
    } else {
      s.callState = csIdle;
      ReleaseIndication(s.engagedHandset, 0);
    }
  } else if (call == s.secondCallId) {
    s.secondCallId = 0;
    s.secondState = scNone;
  }
}

void Finished(int32_t call) {
  RudirState& s = Rudir();
  if (call == s.callId) {
    s.callId = 0;
    if (s.secondCallId != 0) {
      s.callState = csEnded;
      SendCallStatus(2, 2);
    } else {
      s.callState = csIdle;
      s.secondState = scNone;
      ReleaseIndication(s.engagedHandset, 0);
    }
  } else if (call == s.secondCallId) {
    s.secondCallId = 0;
    if (s.secondState == scWaiting) StartHandsetTimer(tmWaitingReminder, 0);
    s.secondState = scNone;
  }
}

// BUSY ends a call too: the callee is busy, nothing follows it. (A call
// placed at the PC may end so; the PC-call period ends with it.)
bool EndsACall(uint8_t code) {
  return code == kwFailed || code == kwMissed || code == kwRefused || code == kwFinished || code == kwCancelled ||
         code == kwBusy;
}

// Back to the held (or waiting) second call, which becomes the primary one.
void TakeBackSecond() {
  RudirState& s = Rudir();
  s.callState = csConnected;
  s.secondState = scNone;
  s.callId = s.secondCallId;
  s.secondCallId = 0;
}

void NewDialTone() {
  SendCallStatus(1, 1);
  StartHandsetTimer(tmDialTimeout, 600);
}

}  // namespace

bool FinishCall(int32_t& callId) {
  if (callId == 0) return true;
  const int32_t call = callId;
  callId = 0;
  RememberFinished(call);
  const CallInHand hand = TakeCallInHand();
  CallCommand(caFinish, call, &hand);
  return StillInHand(hand);
}

void FinishLetGo(int32_t callId) { FinishCall(callId); }

namespace {
// The time Skype has to confirm a call command: an error that seems to
// refuse one stands only if no confirmation comes within it.
constexpr uint32_t kRefusalWaitMs = 4000;
}  // namespace

namespace {
// A call Skype has in progress by the phone's own answer, which the phone
// holds only as ringing, waiting or held (the handset that took it hung up
// before Skype confirmed): nobody is on it. It is held at Skype, and rings
// or waits on as before the handset took it.
void HoldIfNobodyHas(int32_t call) {
  const RudirState& s = Rudir();
  if (call == 0 || s.engagedHandset != 0) return;
  const bool rings = call == s.callId && (s.callState == csOffered || s.callState == csAlerting);
  const bool waits = call == s.secondCallId && s.callState == csIdle &&
                     (s.secondState == scWaiting || s.secondState == scHeld);
  if (rings || waits) SendHold(call);
}
}  // namespace

bool AnswerAndWait(int32_t callId, bool* refused, bool secondAside) {
  // Skype's word that the call is in progress may come after the wait: it
  // is then no news of a call taken at the PC.
  RememberAnswered(callId);
  CallInHand hand = TakeCallInHand();
  hand.secondAside = secondAside;
  bool sure = false;
  const int result = CallCommand(caAnswer, callId, &hand, &sure);
  // Skype refuses to answer a call it has in progress already (the phone's
  // own answer, told late): that is no refusal.
  bool refusedHere = result == 2 && sure && !ToldInProgress(callId);
  if (refusedHere) {
    // An error is no proof: it may be the late answer of a command before
    // this one (a finish that crossed its call's end). The answer stands
    // refused only when Skype does not tell the call in progress within
    // the time it has to confirm.
    WaitUntil("answer confirmation", kRefusalWaitMs, [&] { return ToldInProgress(callId) || !StillInHand(hand); });
    refusedHere = !ToldInProgress(callId);
  }
  // Confirmed or refused, no INPROGRESS of this answer is still to come.
  if (result == 0 || refusedHere) ForgetAnswered(callId);
  if (refused != nullptr) *refused = refusedHere;
  if (StillInHand(hand)) return true;
  if (result == 0) HoldIfNobodyHas(callId);
  return false;
}

bool HoldAndWait(int32_t callId, bool* refused) {
  const CallInHand hand = TakeCallInHand();
  bool sure = false;
  const int result = CallCommand(caHold, callId, &hand, &sure);
  bool refusedHere = result == 2 && sure;
  if (refusedHere) {
    // As for an answer: refused only when Skype does not tell the call
    // held within the time it has to confirm.
    WaitUntil("hold confirmation", kRefusalWaitMs, [&] { return ToldHeld(callId) || !StillInHand(hand); });
    refusedHere = !ToldHeld(callId);
  }
  if ((result == 1 || (result == 2 && !sure)) && StillInHand(hand)) {
    // Left unanswered, or an error that may be another command's: a client
    // that could not hold the call may say nothing, and the call would
    // talk on unheard of. A question it always answers, in order: its word
    // on the call's status tells, and no answer to the hold comes after it.
    const uint16_t told = TimesTold(callId);
    SendCall("GET CALL %ld STATUS", callId);
    WaitUntil("hold status", kRefusalWaitMs, [&] { return TimesTold(callId) != told || !StillInHand(hand); });
    if (TimesTold(callId) != told) {
      // Held it is only when Skype says so; whatever else (in progress,
      // still ringing, ended) the phone leaves the call as it was.
      refusedHere = !ToldHeld(callId);
      ForgetLateCommands(callId);
    }
  }
  if (refused != nullptr) *refused = refusedHere;
  return StillInHand(hand);
}

void HoldAnswersNobodyHas() {
  const RudirState& s = Rudir();
  for (const int32_t call : {s.callId, s.secondCallId})
    if (ToldInProgressByALateAnswer(call) && TakeAnsweredHere(call)) HoldIfNobodyHas(call);
}

void ResetCallBridge() { g_bridge = BridgeModule{}; }

CallerIdentity& CallerId() { return g_bridge.identity; }

void RejectCall(int32_t callId) {
  // A RINGING of it may still be queued (Skype tells an outgoing call's
  // ringing too): it rings no handset.
  RememberFinished(callId);
  SendFinish(callId);
}

void HandleCallNotification(const char* text) {
  if (text == nullptr) return;
  const Notification n = Parse(text);
  RudirState& s = Rudir();
  if (IsIdentity(n.code)) {
    if (n.call == s.identifyCallId) Identify(n);
    return;
  }
  if (s.baseConnected != 1 || s.skypeLink != slAttached) {
    // A call the phone still holds (one that waited since before the PC's
    // call began, and may ring meanwhile) is let go once it ended, or the
    // handsets would ring for nobody.
    if (EndsACall(n.code) && n.call != 0 && (n.call == s.callId || n.call == s.secondCallId)) {
      if (n.code == kwFinished) Finished(n.call);
      else if (n.code == kwMissed || n.code == kwCancelled) Missed(n.call);
      else Failed(n.call);
    }
    // Only the end of the PC's own call ends the PC-call period.
    if (EndsACall(n.code) && s.skypeLink != slNotAttached && (s.pcCallId == 0 || n.call == s.pcCallId)) {
      s.skypeLink = slAttached;
      s.pcCallId = 0;
    }
    // The number whose line went with the base is ended all the same.
    if (n.code == kwRouting && (s.rudirFlags & rfHungUpBeforeId) && s.skypeLink == slAttached) Routing(n.call);
    // During a call at the PC, the call the handsets ring or wait for may
    // be taken up there too: they ring no more for it.
    if (n.code == kwInProgress && s.baseConnected == 1 && s.skypeLink == slPcCall && s.engagedHandset == 0) {
      if (n.call == s.callId && (s.callState == csOffered || s.callState == csAlerting) && !TakeAnsweredHere(n.call))
        AnsweredAtThePc(n.call);
      else if (n.call == s.secondCallId && (s.secondState == scWaiting || s.secondState == scHeld) &&
               !TakeAnsweredHere(n.call))
        s.secondState = scInProgress;
    }
    return;
  }
  switch (n.code) {
    case kwRinging: Ringing(n.call); break;
    case kwRouting: Routing(n.call); break;
    case kwLocalHold:
    case kwRemoteHold:
      if (s.callState == csNumberSent) {
        // The number is still out: its call, named later, is ended then, as
        // the handset was told it failed.
        s.rudirFlags |= rfHungUpBeforeId;
        EndedOffHook();
      }
      break;
    case kwInProgress: InProgress(n.call); break;
    case kwMissed: Missed(n.call); break;
    case kwCancelled:
      if (n.call == s.callId) MissedPrimary();
      break;
    case kwRefused:
    case kwFailed: Failed(n.call); break;
    case kwBusy:
      // The callee of the number dialled is busy. Some clients end the call
      // so, others tell FAILED after it: the handset hears it on the first.
      if (n.call == s.callId && s.callState == csRouting) Failed(n.call);
      break;
    case kwFinished: Finished(n.call); break;
    default: break;
  }
}

void HandleErrorNotification(const char* /*text*/) {
  RudirState& s = Rudir();
  // Skype refused the number that went out: no call will be named for it,
  // and none that is named later is to be ended in its place.
  s.rudirFlags &= static_cast<uint8_t>(~rfHungUpBeforeId);
  if (s.callState == csNumberSent) EndedOffHook();
}

// Each wait below may see the user hang up or a handset-link timer run:
// the handler then stops where it is, and the state is what the handler
// that ran inside the wait made it.
void HandleRecall() {
  RudirState& s = Rudir();
  if (s.callState == csConnected && (s.rudirFlags & rfReachedVoicemail)) {
    if (s.secondState == scWaiting) StartHandsetTimer(tmWaitingReminder, 0);
    if (s.secondState != scWaiting && s.secondState != scHeld) return;
    if (!FinishCall(s.callId) || !AnswerAndWait(s.secondCallId)) return;
    s.rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
    TakeBackSecond();
    return;
  }
  if (s.callState == csConnected) {
    // The user talks on callId until Skype holds it: a hang-up meanwhile
    // ends that call, and the recall is dropped. So is a hold that Skype
    // refuses: the call talks on.
    bool refused = false;
    if (!HoldAndWait(s.callId, &refused) || refused) return;
    s.callState = csHeld;
    if (s.secondState == scWaiting || s.secondState == scHeld) {
      if (s.secondState == scWaiting) StartHandsetTimer(tmWaitingReminder, 0);
      if (!AnswerAndWait(s.secondCallId)) return;
      s.callState = csConnected;
      s.rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
      s.secondState = scHeld;
      const int32_t held = s.callId;
      s.callId = s.secondCallId;
      s.secondCallId = held;
    } else {
      s.callState = csDialing;
      s.secondState = scHeld;
      s.secondCallId = s.callId;
      s.callId = 0;
      NewDialTone();
    }
    return;
  }
  if (s.callState == csEnded) {
    if (s.secondState == scHeld || s.secondState == scWaiting) {
      SendCallStatus(0, 3);
      if (!AnswerAndWait(s.secondCallId)) return;
      TakeBackSecond();
    } else {
      s.callState = csDialing;
      s.secondState = scNone;
      s.callId = 0;
      s.secondCallId = 0;
      NewDialTone();
    }
    return;
  }
  if (s.secondState != scHeld) return;
  if (s.callState == csDialing || s.callState == csNumberSent) {
    // A number that went out is abandoned: its call is ended once Skype
    // names it.
    if (s.callState == csNumberSent) s.rudirFlags |= rfHungUpBeforeId;
    s.secondState = scNone;
    s.callState = csConnected;
    s.callId = s.secondCallId;
    s.secondCallId = 0;
    if (!AnswerAndWait(s.callId)) return;
    SendCallStatus(0, 3);
  } else if (s.callState == csRouting) {
    if (!FinishCall(s.callId) || !AnswerAndWait(s.secondCallId)) return;
    TakeBackSecond();
    SendCallStatus(0, 3);
  }
}
