#include "rudir/rudir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handset/binding.h"
#include "handset/display.h"
#include "handset/events.h"
#include "handset/handset.h"
#include "rudir/bridge.h"
#include "rudir/presentation.h"
#include "skype/commands.h"
#include "skype/transport.h"

namespace {

constexpr int kQueueSlots = 16;

struct RudirModule {
  RudirState state;
  RudirEvent slots[kQueueSlots];
  uint8_t writeIndex = 0;
  uint8_t readIndex = 0;
  RudirEvent current;
  uint32_t refused = 0;  // posts a full queue turned away
};

RudirModule g;

void ReleasePayload(RudirEvent& event) {
  FreeTextEvent(event.payload);
  event.payload = nullptr;
}

void OnBaseFound() {
  RudirState& s = g.state;
  s.baseConnected = 1;
  SendIdleDisplayUpdate(kAllHandsets);
  StartHandsetTimer(tmSettle, 100);
  StartHandsetTimer(tmIdleRefresh, 12000);
  s.rudirFlags |= rfSettling;
  RefreshStatusText();
  ShowConnectBaseDialog(false);
  ApplyAudioDevices();
  StartHandsetTimer(tmAudioRoute, 50);
  ShowBaseIcon();
}

void OnBaseLost() {
  RudirState& s = g.state;
  s.baseConnected = 0;
  // The handsets are gone with the base, and so is the one that heard a
  // voicemail.
  StopVoicemailPlayback();
  s.voicemailState = vmNone;
  Handset().voicemailSelected = false;
  Handset().selectedVoicemailId = 0;
  // The station may be back already (its found report queued behind this
  // one) and may have been sent a ring or a line since: as on a log-out,
  // the phone releases what it had on the handsets, the ring and a handset
  // still engaged from the call before it alike.
  ReleaseTheHandsets();
  // The phone lets go of both calls first; ending them at Skype waits.
  const int32_t first = s.callId;
  const int32_t second = s.secondCallId;
  const bool numberOut = s.callState == csNumberSent && first == 0;
  ResetCalls();
  // A number that went out before Skype named its call: that call is ended
  // once Skype names it, as after a hang-up.
  if (numberOut) s.rudirFlags |= rfHungUpBeforeId;
  s.engagedHandset = 0;
  RefreshStatusText();
  StartHandsetTimer(tmBaseCheck, 50);
  FinishLetGo(first);
  FinishLetGo(second);
}

void OnHandsetEndCall() {
  RudirState& s = g.state;
  const int32_t call = s.callId;
  // A number that went out before Skype named its call: that call is ended
  // once Skype names it, as after a hang-up.
  if (s.callState == csNumberSent && call == 0) s.rudirFlags |= rfHungUpBeforeId;
  // A call that rings while a handset is still engaged from before stops
  // ringing as well.
  if ((s.callState == csOffered || s.callState == csAlerting) && s.engagedHandset != 0) ReleaseIndication(0, 0);
  s.callId = 0;
  s.callState = csIdle;
  ReleaseIndication(s.engagedHandset, 0);
  FinishLetGo(call);
}

}  // namespace

RudirState& Rudir() { return g.state; }

void ReleaseTheHandsets() {
  const RudirState& s = g.state;
  const bool rings = s.callState == csOffered || s.callState == csAlerting;
  // A call may ring while a handset is still engaged from the call before:
  // both go.
  if (rings && s.engagedHandset != 0) ReleaseIndication(0, 0);
  if (rings || s.engagedHandset != 0) ReleaseIndication(s.engagedHandset, 0);
}

CallInHand TakeCallInHand() {
  const RudirState& s = g.state;
  return CallInHand{s.callState, s.secondState, s.voicemailState, s.engagedHandset,
                    s.baseConnected, s.callId, s.secondCallId};
}

bool StillInHand(const CallInHand& hand) {
  CallInHand now = TakeCallInHand();
  if (hand.secondAside) {
    now.secondState = hand.secondState;
    now.secondCallId = hand.secondCallId;
    now.secondAside = true;
  }
  return now == hand;
}

bool PostRudirEvent(uint32_t code, uint8_t* payload) {
  if (g.readIndex == g.writeIndex && g.slots[g.readIndex].code != 0) {
    ++g.refused;
    return false;
  }
  g.slots[g.writeIndex] = RudirEvent{code, payload};
  g.writeIndex = static_cast<uint8_t>((g.writeIndex + 1) % kQueueSlots);
  return true;
}

void TakeRudirEvent(RudirEvent& current) {
  RudirEvent& slot = g.slots[g.readIndex];
  if (g.readIndex == g.writeIndex && slot.code == 0) {
    current = slot;
    return;
  }
  current = slot;
  slot.code = 0;
  slot.payload = nullptr;  // the event owns it now
  g.readIndex = static_cast<uint8_t>((g.readIndex + 1) % kQueueSlots);
}

void ResetEventQueue() {
  for (RudirEvent& slot : g.slots) {
    ReleasePayload(slot);
    slot.code = 0;
  }
  g.writeIndex = 0;
  g.readIndex = 0;
}

void DropQueuedSkypeTexts() {
  RudirEvent kept[kQueueSlots];
  int count = 0;
  RudirEvent event;
  for (TakeRudirEvent(event); event.code != 0; TakeRudirEvent(event)) {
    const auto code = static_cast<uint8_t>(event.code);
    if (code == evSkypeCall || code == evSkypeError) ReleasePayload(event);
    else kept[count++] = event;
  }
  g.readIndex = 0;
  g.writeIndex = 0;
  for (int i = 0; i < count; ++i) PostRudirEvent(kept[i].code, kept[i].payload);
}

uint32_t RefusedRudirEvents() { return g.refused; }

int QueuedRudirEvents() {
  if (g.readIndex == g.writeIndex) return g.slots[g.readIndex].code != 0 ? kQueueSlots : 0;
  return (g.writeIndex - g.readIndex + kQueueSlots) % kQueueSlots;
}

void DrainRudirEvents() {
  TakeRudirEvent(g.current);
  if (g.current.code == 0) return;
  // The drain owns the payload until the handler is done with it, even if
  // a reset clears the current event while the handler waits for Skype.
  uint8_t* payload = g.current.payload;
  DispatchRudirEvent();
  g.current = RudirEvent{};
  FreeTextEvent(payload);
}

void DispatchRudirEvent() {
  RudirState& s = g.state;
  switch (static_cast<uint8_t>(g.current.code)) {
    case evRecallKey:
      HandleRecall();
      break;
    case evHandsetEndCall:
      OnHandsetEndCall();
      break;
    case evSkypeCall:
      if (const char* text = TextEventText(g.current.payload); *text != '\0') HandleCallNotification(text);
      break;
    case evSkypeError:
      if (const char* text = TextEventText(g.current.payload); *text != '\0') HandleErrorNotification(text);
      break;
    case evBaseFound:
      OnBaseFound();
      break;
    case evBaseLost:
      OnBaseLost();
      break;
    case evHandsetAlerting:
      if (s.callState == csOffered) {
        QueryCallType(s.callId);
        s.callState = csAlerting;
      }
      break;
    default:
      break;
  }
}

void ResetRudirState() {
  RudirState& s = g.state;
  ResetEventQueue();
  g.current = RudirEvent{};  // its payload stays with the drain
  HandsetState& handset = Handset();
  handset.handsetSetting = 0;
  s.callState = csIdle;
  s.secondState = scNone;
  s.rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
  s.voicemailState = vmNone;
  handset.voicemailSelected = false;
  handset.selectedVoicemailId = 0;
  s.callId = 0;
  s.secondCallId = 0;
  s.engagedHandset = 0;
}

void ResetCalls() {
  RudirState& s = g.state;
  s.callState = csIdle;
  s.secondState = scNone;
  s.callId = 0;
  s.secondCallId = 0;
  s.rudirFlags &= static_cast<uint8_t>(~rfHungUpBeforeId);
  s.pcCallId = 0;
  StartHandsetTimer(tmWaitingReminder, 0);
  StartHandsetTimer(tmDialTimeout, 0);
  StartHandsetTimer(tmRingRepeat, 0);
  StartHandsetTimer(tmOfferNext, 0);
}

void ResetRudirModule() {
  ResetEventQueue();
  g = RudirModule{};
  ResetCallBridge();
  ResetRingingCall();
}

uint8_t* NewTextEvent(const char* text, uint32_t length) {
  if (text == nullptr) length = 0;
  if (length > kMaxTextEventLength) {
    length = kMaxTextEventLength;
    // Do not leave half a UTF-8 character at the end.
    while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) --length;
  }
  auto* block = static_cast<uint8_t*>(std::malloc(length + 2));
  if (block == nullptr) return nullptr;
  block[0] = static_cast<uint8_t>(length + 1);
  if (length > 0) std::memcpy(block + 1, text, length);
  block[length + 1] = 0;
  return block;
}

void FreeTextEvent(uint8_t* payload) { std::free(payload); }

const char* TextEventText(const uint8_t* payload) {
  return payload == nullptr ? "" : reinterpret_cast<const char*>(payload + 1);
}
