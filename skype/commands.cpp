#include "skype/commands.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "os/clock.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/windows.h"
#include "rudir/bridge.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

constexpr uint32_t kReplyMs = 4000;  // a specific reply
constexpr uint32_t kRoundMs = 10;
// How long the confirmation of a command whose wait ended is still looked
// out for.
constexpr uint32_t kLateConfirmationMs = 60000;
// An answer or resume a client could not do it may leave unanswered, and
// the call may then be taken at the PC: an INPROGRESS after this is news.
constexpr uint32_t kLateAnswerMs = 6000;

enum AwaitedCallState : uint8_t {
  acFree = 0,
  acWaiting,
  acConfirmed,
  acError,
  acEnded,  // the call ended at Skype: no confirmation will come
  acLate,   // the wait ended unanswered; the answer may still come
};

// One call command and its confirmation.
struct AwaitedCall {
  int32_t callId = 0;
  uint8_t action = 0;
  uint8_t state = acFree;
  uint32_t since = 0;     // tick count when it started or became late
  uint32_t sequence = 0;  // the order in which the commands went out
  // Commands handed to Skype once this one was; and, for an error taken as
  // its answer, whether none went after it (the error is then surely its).
  uint32_t sentAt = 0;
  bool errorSure = false;
  // Skype took it and answers it for sure, late or not: a finish is
  // always answered, a hold or an answer it could not do may not be.
  bool owed = false;
};

// Room for every wait that may run at once, and a few late ones.
constexpr int kAwaitedCalls = kMaxWaitDepth + 4;

// The calls Skype said lately to have ended.
constexpr int kEndedCalls = 8;

// Keys sent to a voicemail's mailbox whose answer has not come yet: more
// than a handset sends between two of Skype's answers.
constexpr int kVoicemailKeys = 8;

struct VoicemailKey {
  bool open = false;
  int32_t voicemailId = 0;
  uint32_t since = 0;
  uint32_t sequence = 0;
};

struct CommandsModule {
  AwaitedCall calls[kAwaitedCalls];
  int32_t ended[kEndedCalls] = {};
  int nextEnded = 0;
  // The calls Skype told of lately, and whether the last status it told of
  // each was INPROGRESS.
  struct Told {
    int32_t callId = 0;
    bool inProgress = false;
    bool held = false;
    bool lateAnswer = false;  // that INPROGRESS answered an answer whose wait had ended
    uint16_t times = 0;       // status texts told of it so far (counting on)
  };
  Told told[kEndedCalls];
  int nextTold = 0;
  // A "CALL <target>" whose answer (the new call's first status, or an
  // error) has not come yet, and its place in the order of commands.
  bool placing = false;
  uint32_t placingSequence = 0;
  // Numbers placed whose call Skype has not named yet (one may follow
  // another before Skype names the first), the last calls it named for
  // them, and the last calls it named while no number was being placed.
  uint8_t placesOwed = 0;
  int32_t placed[kEndedCalls] = {};
  int nextPlaced = 0;
  int32_t unasked[kEndedCalls] = {};
  int nextUnasked = 0;
  int sending = -1;  // the slot whose command is being sent: an ERROR meanwhile is its answer
  VoicemailKey keys[kVoicemailKeys];
  uint32_t sequence = 0;
  int depth = 0;
  int deepest = 0;
  const char* names[kMaxWaitDepth] = {};
  bool autoAwayOffChecked = true;
};

CommandsModule g;

std::string Numbered(std::string_view head, int32_t id, std::string_view tail) {
  std::string command(head);
  command += std::to_string(id);
  command += tail;
  return command;
}

uint32_t Now() { return os::clock().TickCount(); }

void Round() {
  os::loop().Sleep(kRoundMs);
  os::loop().PumpOnce();
}

// Counts a wait while it runs; false when it would nest too deep.
class WaitScope {
 public:
  explicit WaitScope(const char* name) : entered_(g.depth < kMaxWaitDepth) {
    if (!entered_) return;
    g.names[g.depth++] = name;
    if (g.depth > g.deepest) g.deepest = g.depth;
  }
  ~WaitScope() {
    if (entered_) --g.depth;
  }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

bool Confirms(uint8_t action, std::string_view word) {
  switch (action) {
    case caAnswer: return word == "INPROGRESS";
    case caHold: return word == "LOCALHOLD";
    case caFinish: return word == "FINISHED" || word == "CANCELLED" || word == "REFUSED" || word == "FAILED";
    default: return false;
  }
}

// Part of the answer without being the confirmation: Skype tells ONHOLD
// before LOCALHOLD.
bool Accompanies(uint8_t action, std::string_view word) { return action == caHold && word == "ONHOLD"; }

bool Ends(std::string_view word) {
  return word == "FINISHED" || word == "MISSED" || word == "REFUSED" || word == "CANCELLED" || word == "FAILED" ||
         word == "BUSY";
}

// A slot for a new command: a free one, else the oldest late one.
AwaitedCall* NewSlot() {
  AwaitedCall* oldestLate = nullptr;
  for (AwaitedCall& c : g.calls) {
    if (c.state == acFree) return &c;
    if (c.state == acLate && (oldestLate == nullptr || c.since - oldestLate->since >= 0x80000000u)) oldestLate = &c;
  }
  return oldestLate;
}

bool EndedLately(int32_t callId) {
  if (callId == 0) return false;
  for (int32_t id : g.ended)
    if (id == callId) return true;
  return false;
}

void NoteTold(int32_t callId, std::string_view status) {
  const bool inProgress = status == "INPROGRESS";
  const bool held = status == "LOCALHOLD" || status == "ONHOLD";
  for (auto& t : g.told)
    if (t.callId == callId) {
      t.inProgress = inProgress;
      t.held = held;
      t.lateAnswer = false;
      ++t.times;
      return;
    }
  g.told[g.nextTold] = {callId, inProgress, held, false, 1};
  g.nextTold = (g.nextTold + 1) % kEndedCalls;
}

void ForgetOldLateOnes() {
  const uint32_t now = Now();
  for (AwaitedCall& c : g.calls)
    if (c.state == acLate && now - c.since >= (c.action == caAnswer ? kLateAnswerMs : kLateConfirmationMs))
      c = AwaitedCall{};
}

// The oldest key whose answer may still come; null when none.
VoicemailKey* OldestKey() {
  const uint32_t now = Now();
  VoicemailKey* oldest = nullptr;
  for (VoicemailKey& k : g.keys) {
    if (k.open && now - k.since >= kLateConfirmationMs) k = VoicemailKey{};
    if (k.open && (oldest == nullptr || k.sequence - oldest->sequence >= 0x80000000u)) oldest = &k;
  }
  return oldest;
}

}  // namespace

int WaitUntil(const char* name, uint32_t ms, const std::function<bool()>& done) {
  const WaitScope scope(name);
  const uint32_t start = Now();
  for (;;) {
    if (done && done()) return 0;
    if (!scope.entered() || Now() - start >= ms) return 1;
    Round();
  }
}

int WaitDepth() { return g.depth; }
int DeepestWait() { return g.deepest; }
const char* InnermostWait() { return g.depth > 0 ? g.names[g.depth - 1] : ""; }

void PumpFor(int n) {
  const WaitScope scope("pause");
  if (!scope.entered()) return;
  for (int i = 0; i < n; ++i) Round();
}

int WaitUntilArrived(const uint8_t& flag) {
  return WaitUntil("list reply", kReplyMs, [&flag] { return flag == 2; });
}

int WaitWhileAwaited(const uint8_t& flag) {
  return WaitUntil("snapshot", kReplyMs, [&flag] { return flag != 1; });
}

int AskSkype(const char* command) {
  const WaitScope scope("any reply");
  // Too deep to wait: the command still goes out, and the caller goes on
  // with what is known now.
  if (!scope.entered()) return SkypeSend(command);
  return SkypeSendAndWait(command);
}

int StartupQueries() {
  for (const char* command : {"NAME Tarnidesk", "PROTOCOL 2", "GET RINGER", "GET CONNSTATUS", "GET USERSTATUS"})
    if (SkypeSend(command) != 0) return 1;

  AwaitFlags& awaited = Awaited();
  awaited.voicemailsAwaited = 1;
  if (SkypeSend("SEARCH VOICEMAILS") != 0) {
    awaited.voicemailsAwaited = 0;
    return 1;
  }
  WaitUntilArrived(awaited.voicemailsAwaited);

  // Notifications may remove voicemails while their queries go out: work
  // on the ids as they stand now.
  std::vector<int32_t> ids;
  for (const VoicemailEntry* p = Voicemails().head; p != nullptr; p = p->next) ids.push_back(p->id);
  for (int32_t id : ids)
    for (const char* property : {" STATUS", " TIMESTAMP", " DURATION", " PARTNER_HANDLE", " PARTNER_DISPNAME"})
      if (SkypeSend(Numbered("GET VOICEMAIL ", id, property).c_str()) != 0) return 1;

  PumpFor(100);

  awaited.friendsAwaited = 1;
  if (SkypeSend("SEARCH FRIENDS") != 0) {
    awaited.friendsAwaited = 0;
    return 1;
  }
  WaitUntilArrived(awaited.friendsAwaited);
  if (awaited.friendsAwaited != 2) return 1;
  // A list that came empty (a new account has no contacts yet) leaves
  // nothing to ask of them; the rest still goes out.

  // The parser re-orders the live list while the queries go out.
  std::vector<std::string> handles;
  for (const ContactEntry* p = Contacts().head; p != nullptr; p = p->next) handles.push_back(p->handle);
  int result = 0;
  for (const char* property : {" ONLINESTATUS", " DISPLAYNAME", " FULLNAME"}) {
    for (const std::string& handle : handles) {
      if (handle.empty()) continue;
      if (SendWholeCommand("GET USER " + handle + property) != 0) {
        result = 1;
        break;
      }
    }
    if (result != 0) break;
  }
  handles.clear();

  PumpFor(50);
  SkypeSend(AutoAwayOffChecked() ? "SET AUTOAWAY OFF" : "SET AUTOAWAY ON");
  SkypeSend("GET SKYPEVERSION");
  ApplyAudioDevices();
  return result;
}

int CallCommand(uint8_t action, int32_t callId, const CallInHand* hand, bool* errorSure) {
  if (errorSure != nullptr) *errorSure = false;
  const char* status = nullptr;
  const char* name = nullptr;
  switch (action) {
    case caAnswer: status = " STATUS INPROGRESS"; name = "answer confirmation"; break;
    case caFinish: status = " STATUS FINISHED"; name = "finish confirmation"; break;
    case caHold: status = " STATUS ONHOLD"; name = "hold confirmation"; break;
    default: return 255;
  }
  ForgetOldLateOnes();
  AwaitedCall* slot = NewSlot();
  if (slot == nullptr) {
    SkypeSend(Numbered("SET CALL ", callId, status).c_str());
    return 1;
  }
  *slot = AwaitedCall{callId, action, acWaiting, Now(), ++g.sequence};
  const int index = static_cast<int>(slot - g.calls);
  const int outerSending = g.sending;
  g.sending = index;
  const uint32_t refusals = SkypeRefusals();
  SkypeSend(Numbered("SET CALL ", callId, status).c_str());
  g.sending = outerSending;
  slot->sentAt = SkypeSends();
  // A finish Skype took is answered, however late: its answer, an error
  // too, comes before that of anything sent after it.
  slot->owed = action == caFinish && SkypeRefusals() == refusals;
  // Skype may have told the call's end already, waiting in the event queue
  // for the bridge: no confirmation comes then either.
  if (slot->state == acWaiting && EndedLately(callId)) slot->state = acEnded;
  WaitUntil(name, kReplyMs, [slot, hand] { return slot->state != acWaiting || (hand != nullptr && !StillInHand(*hand)); });
  int result = 1;
  switch (slot->state) {
    case acConfirmed: result = 0; break;
    case acError:
      result = 2;
      if (errorSure != nullptr) *errorSure = slot->errorSure;
      break;
    case acEnded: result = 3; break;
    default: break;
  }
  if (slot->state == acWaiting || slot->state == acEnded) {
    // Unanswered yet: its answer may still come, and is used up then, not
    // taken for news.
    slot->state = acLate;
    slot->since = Now();
  } else {
    *slot = AwaitedCall{};
  }
  return result;
}

namespace {
// A call command sent without waiting: its answer, in its turn, is used up
// as a late one. `owed`: Skype answers it for sure.
void SendUnawaited(uint8_t action, int32_t callId, const char* status, bool owed) {
  ForgetOldLateOnes();
  AwaitedCall* slot = NewSlot();
  if (slot != nullptr) {
    *slot = AwaitedCall{callId, action, acLate, Now(), ++g.sequence};
    slot->owed = owed;
  }
  const uint32_t refusals = SkypeRefusals();
  SkypeSend(Numbered("SET CALL ", callId, status).c_str());
  // Not taken: no answer comes.
  if (slot != nullptr && SkypeRefusals() != refusals && slot->state == acLate && slot->callId == callId)
    *slot = AwaitedCall{};
}
}  // namespace

void SendFinish(int32_t callId) { SendUnawaited(caFinish, callId, " STATUS FINISHED", true); }

void SendHold(int32_t callId) { SendUnawaited(caHold, callId, " STATUS ONHOLD", false); }

bool TakeCallConfirmation(int32_t callId, std::string_view status) {
  ForgetOldLateOnes();
  // Skype answers "CALL <target>" with the new call's first status.
  if (status == "UNPLACED" || status == "ROUTING") {
    g.placing = false;
    const bool known = std::find(std::begin(g.placed), std::end(g.placed), callId) != std::end(g.placed);
    if (known || PlacedUnasked(callId)) {
      // Named already.
    } else if (g.placesOwed > 0) {
      --g.placesOwed;
      g.placed[g.nextPlaced] = callId;
      g.nextPlaced = (g.nextPlaced + 1) % kEndedCalls;
    } else {
      // Told while no number was out (the text may wait in the phone's
      // queue until after one went): placed at the PC.
      g.unasked[g.nextUnasked] = callId;
      g.nextUnasked = (g.nextUnasked + 1) % kEndedCalls;
    }
  }
  NoteTold(callId, status);
  const bool ends = Ends(status);
  if (ends && !EndedLately(callId)) {
    g.ended[g.nextEnded] = callId;
    g.nextEnded = (g.nextEnded + 1) % kEndedCalls;
  }
  bool taken = false;
  for (AwaitedCall& c : g.calls) {
    if (c.callId != callId || (c.state != acWaiting && c.state != acLate)) continue;
    if (!taken && Confirms(c.action, status)) {
      if (c.state == acWaiting) {
        c.state = acConfirmed;
      } else {
        if (c.action == caAnswer)
          for (auto& t : g.told)
            if (t.callId == callId) t.lateAnswer = true;
        c = AwaitedCall{};
      }
      taken = true;
    } else if (!taken && Accompanies(c.action, status)) {
      taken = true;
    } else if (ends && c.state == acWaiting) {
      // No confirmation comes for a call that is gone: the wait ends (an
      // error may still answer the command).
      c.state = acEnded;
    }
  }
  return taken;
}

uint8_t TakeCallError(uint8_t kind) {
  // An error that only a number gets is the call placed's, whatever else
  // is open (a client may answer a finish only with the call's end).
  if (kind == ekOnlyANumbers && g.placing) {
    g.placing = false;
    if (g.placesOwed > 0) --g.placesOwed;
    return cePlacedCall;
  }
  const bool mayRefuseANumber = kind != ekNotANumbers;
  if (g.sending >= 0 && g.calls[g.sending].state == acWaiting) {
    AwaitedCall& sent = g.calls[g.sending];
    sent.state = acError;
    // An error that comes as this command goes out may be the late answer
    // of one before it: it is surely this one's only when none is open.
    bool olderOpen = g.placing && g.placingSequence - sent.sequence >= 0x80000000u;
    if (const VoicemailKey* key = OldestKey(); key != nullptr && key->sequence - sent.sequence >= 0x80000000u)
      olderOpen = true;
    for (const AwaitedCall& c : g.calls)
      if (&c != &sent && (c.state == acWaiting || c.state == acLate) && c.sequence - sent.sequence >= 0x80000000u)
        olderOpen = true;
    sent.errorSure = !olderOpen;
    return ceCallCommand;
  }
  // Otherwise Skype answers in order: the error is the answer of the oldest
  // command still unanswered, whose wait may have ended already, or of the
  // call placed. A command whose wait ended unanswered may never be
  // answered (a client that does not confirm a hold it could not do): the
  // call being placed, whose refusal the user must hear, comes before it;
  // not before a command sent earlier that Skype surely answers. So does a
  // key sent to a voicemail's mailbox, which every client answers.
  // An error that only a call's status or tones get is never the number's.
  const bool placing = g.placing && mayRefuseANumber;
  AwaitedCall* oldest = nullptr;
  AwaitedCall* oldestOwed = nullptr;
  auto older = [](const AwaitedCall& c, const AwaitedCall* than) {
    return than == nullptr || c.sequence - than->sequence >= 0x80000000u;
  };
  for (AwaitedCall& c : g.calls) {
    if ((c.state == acWaiting || c.state == acLate) && older(c, oldest)) oldest = &c;
    if ((c.state == acWaiting || (c.state == acLate && c.owed)) && older(c, oldestOwed)) oldestOwed = &c;
  }
  if (VoicemailKey* key = OldestKey();
      key != nullptr && (oldestOwed == nullptr || key->sequence - oldestOwed->sequence >= 0x80000000u) &&
      (!placing || key->sequence - g.placingSequence >= 0x80000000u)) {
    *key = VoicemailKey{};
    return ceVoicemailKey;
  }
  if (placing && (oldestOwed == nullptr || oldestOwed->sequence - g.placingSequence < 0x80000000u)) {
    g.placing = false;
    if (g.placesOwed > 0) --g.placesOwed;
    return cePlacedCall;
  }
  if (oldest == nullptr) return ceNone;
  if (oldest->state == acLate) {
    *oldest = AwaitedCall{};
  } else {
    oldest->state = acError;
    oldest->errorSure = SkypeSends() == oldest->sentAt;
  }
  return ceCallCommand;
}

void ForgetCallConfirmations() {
  for (AwaitedCall& c : g.calls) {
    if (c.state == acWaiting) c.state = acEnded;
    else if (c.state == acLate) c = AwaitedCall{};
  }
  for (VoicemailKey& k : g.keys) k = VoicemailKey{};
  // A new session numbers its own calls.
  g.placesOwed = 0;
  for (int32_t& id : g.placed) id = 0;
  for (int32_t& id : g.unasked) id = 0;
}

bool ToldInProgress(int32_t callId) {
  if (callId == 0) return false;
  for (const auto& t : g.told)
    if (t.callId == callId) return t.inProgress;
  return false;
}

void ForgetLateCommands(int32_t callId) {
  for (AwaitedCall& c : g.calls)
    if (c.callId == callId && c.state == acLate && !c.owed) c = AwaitedCall{};
}

bool PlacedUnasked(int32_t callId) {
  if (callId == 0) return false;
  for (const int32_t id : g.unasked)
    if (id == callId) return true;
  return false;
}

bool ToldHeld(int32_t callId) {
  if (callId == 0) return false;
  for (const auto& t : g.told)
    if (t.callId == callId) return t.held;
  return false;
}

uint16_t TimesTold(int32_t callId) {
  if (callId == 0) return 0;
  for (const auto& t : g.told)
    if (t.callId == callId) return t.times;
  return 0;
}

bool ToldInProgressByALateAnswer(int32_t callId) {
  if (callId == 0) return false;
  for (const auto& t : g.told)
    if (t.callId == callId) return t.inProgress && t.lateAnswer;
  return false;
}

bool CallConfirmationAwaited() {
  for (const AwaitedCall& c : g.calls)
    if (c.state == acWaiting) return true;
  return false;
}

int PlaceCall(uint8_t length, const uint8_t* target) {
  if (SkypeLink().attachStatus != asAttached) return 1;
  if (length > 0 && target == nullptr) return 1;
  const std::string_view bytes(reinterpret_cast<const char*>(target), length);
  if (bytes.find('\0') != std::string_view::npos) return 1;
  g.placing = true;
  g.placingSequence = ++g.sequence;
  if (g.placesOwed < 255) ++g.placesOwed;
  const std::string command = "CALL " + std::string(bytes);
  // Too long for the channel, or not taken: no call is placed.
  if (command.size() >= os::kMaxCopyDataBytes || SendWholeCommand(command) != 0 || !SkypeTookLast()) {
    g.placing = false;
    if (g.placesOwed > 0) --g.placesOwed;
    return 1;
  }
  return 0;
}

void SendVoicemailKey(int32_t voicemailId, char key) {
  // A full table: the oldest key was surely answered long ago.
  VoicemailKey* slot = &g.keys[0];
  for (VoicemailKey& k : g.keys) {
    if (!k.open) {
      slot = &k;
      break;
    }
    if (k.sequence - slot->sequence >= 0x80000000u) slot = &k;
  }
  *slot = VoicemailKey{true, voicemailId, Now(), ++g.sequence};
  char command[48];
  std::snprintf(command, sizeof command, "ALTER VOICEMAIL %ld DTMF %c", static_cast<long>(voicemailId), key);
  if (SkypeSend(command) != 0) *slot = VoicemailKey{};
}

bool TakeVoicemailKeyAnswer(int32_t voicemailId) {
  // In order: the oldest key for this voicemail is the one answered.
  VoicemailKey* answered = nullptr;
  for (VoicemailKey& k : g.keys)
    if (k.open && k.voicemailId == voicemailId &&
        (answered == nullptr || k.sequence - answered->sequence >= 0x80000000u))
      answered = &k;
  if (answered == nullptr) return false;
  *answered = VoicemailKey{};
  return true;
}

int QueryCallType(int32_t callId) {
  Rudir().identifyCallId = callId;
  CallerId() = CallerIdentity{};
  return SkypeSend(Numbered("GET CALL ", callId, " TYPE").c_str());
}

int SendWholeCommand(const std::string& command) {
  // The channel carries the terminating zero too.
  if (command.size() >= os::kMaxCopyDataBytes) return 0;
  return SkypeSend(command.c_str());
}

void SetAutoAwayOffChecked(bool checked) { g.autoAwayOffChecked = checked; }
bool AutoAwayOffChecked() { return g.autoAwayOffChecked; }

void ResetSkypeClient() {
  ResetSkypeStatus();
  ResetContactStore();
  ResetVoicemails();
  g = CommandsModule{};
}
