#include "handset/events.h"

#include <cstdio>

#include "handset/display.h"
#include "handset/handset.h"
#include "handset/requests.h"
#include "os/clock.h"
#include "os/platform.h"
#include "rudir/bridge.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

constexpr uint8_t kRingRequest = 0x80;
constexpr uint8_t kCauseRefused = 50;
constexpr uint8_t kInfoLinkState = 'R';
constexpr uint8_t kInfoActivity = 'h';
constexpr uint8_t kInfoDialTone = 'g';
constexpr uint32_t kSilentPollMs = 19000;
constexpr uint32_t kSilentIdleMs = 20000;
constexpr uint8_t kVoicemailDetails = 1;

uint32_t Now() { return os::clock().TickCount(); }

void MarkActivity() { Handset().lastBaseActivity = Now(); }

// Payloads are [n][n bytes]; byte k exists when k <= n.
bool Has(const uint8_t* data, unsigned k) { return data != nullptr && data[0] >= k; }

void ForgetVoicemail() {
  HandsetState& h = Handset();
  h.voicemailSelected = false;
  h.selectedVoicemailId = 0;
  h.selectedVoicemailIndex = 0;
}

// The release about to go out ends nothing of the call in progress.
void MarkStaleRelease(uint8_t handset) {
  uint8_t& stale = Handset().staleReleases[handset];
  if (stale < 255) ++stale;
}

void Refuse(uint8_t handset) {
  MarkStaleRelease(handset);
  ReleaseIndication(handset, kCauseRefused);
}

void SendActivity(uint8_t handset) {
  uint8_t* block = AllocPayload(2);
  if (block == nullptr) return;
  block[0] = 1;
  block[1] = 1;
  InfoIndication(handset, kInfoActivity, block);
}


uint32_t ReadBigEndian(const uint8_t* p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
  return value;
}

bool IsPlaybackRequest(const uint8_t* data) {
  return Has(data, 10) && data[2] == kFeatureMarker && data[3] == fcVoicemail && data[10] == 1;
}

void StartPlayback(uint8_t handset) {
  RudirState& s = Rudir();
  const HandsetState& h = Handset();
  // The entry may have gone since the request: then it is missing.
  const VoicemailEntry* entry = h.voicemailSelected ? VoicemailFind(h.selectedVoicemailId) : nullptr;
  if (entry == nullptr) {
    SendVoicemailDetails(handset, nullptr, h.selectedVoicemailIndex, 0, kVoicemailDetails);
    s.voicemailState = vmNotFound;
    return;
  }
  SendVoicemailDetails(handset, entry, h.selectedVoicemailIndex, h.selectedVoicemailId, kVoicemailDetails);
  char command[64];
  std::snprintf(command, sizeof command, "ALTER VOICEMAIL %ld STARTPLAYBACK", static_cast<long>(h.selectedVoicemailId));
  SkypeSend(command);
  s.voicemailState = vmPlaying;
}

// The station answers in order: once a handset starts anew, the answers
// it owed have come, or never will.
void ForgetOwedReleases(uint8_t handset) {
  Handset().staleReleases[handset] = 0;
  SetHandsetBit(Handset().releaseOwed, handset, false);
  Handset().releaseOwedCount[handset] = 0;
}

void ForgetOwedReleases() {
  for (uint8_t& count : Handset().staleReleases) count = 0;
  for (uint8_t& bits : Handset().releaseOwed) bits = 0;
  for (uint8_t& count : Handset().releaseOwedCount) count = 0;
}

// The handset that opened the line takes over the waiting or held call, or
// gets its dial tone.
void ConnectDialling() {
  RudirState& s = Rudir();
  const uint8_t handset = s.engagedHandset;
  StartHandsetTimer(tmOfferNext, 0);
  if (s.secondCallId != 0 && (s.secondState == scWaiting || s.secondState == scHeld)) {
    if (AnswerAndWait(s.secondCallId)) {
      s.callState = csConnected;
      s.rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
      s.secondState = scNone;
      s.callId = s.secondCallId;
      s.secondCallId = 0;
      SendCallStatus(255, 13);
      return;
    }
    // Something changed while Skype answered the call. Unless the handset
    // still has its open line and the call is gone, whoever changed it has
    // dealt with it.
    const bool lineOpen = s.engagedHandset == handset && s.callState == csDialing &&
                          (s.rudirFlags & rfCallRequestAccepted) && s.callId == 0;
    if (!lineOpen || s.secondCallId != 0) return;
  }
  const int32_t second = s.secondCallId;
  const int32_t first = s.callId;
  s.secondCallId = 0;
  s.callId = 0;
  s.secondState = scNone;
  SendCallStatus(1, 0);
  StartHandsetTimer(tmDialTimeout, 600);
  FinishLetGo(second);
  FinishLetGo(first);
}

const EniCallbacks kCallbacks = {
    OnAlertReq, OnSetupReq, OnSetupRes, OnInfoReq, OnInfoRes, OnConnectRes,
    OnReleaseReq, OnReleaseRes, OnReady, OnTick, OnTimerExpiry,
};

}  // namespace

const EniCallbacks& HandsetCallbacks() { return kCallbacks; }

void StopVoicemailPlayback() {
  const HandsetState& h = Handset();
  if (Rudir().voicemailState != vmPlaying || !h.voicemailSelected) return;
  char command[64];
  std::snprintf(command, sizeof command, "ALTER VOICEMAIL %ld STOPPLAYBACK", static_cast<long>(h.selectedVoicemailId));
  SkypeSend(command);
}

void RingAllHandsets() {
  uint8_t* block = AllocPayload(2);
  if (block == nullptr) return;
  block[0] = 1;
  block[1] = kRingRequest;
  SetupIndication(0, block);
}

namespace {
void SettleOwedReleases(uint8_t handset);

// The call rings on every handset again, by default in 4 s as after one
// turned it down.
void RingAgainLater(uint16_t tenths = 40) {
  Handset().ringAgainCall = Rudir().callId;
  StartHandsetTimer(tmRingRepeat, tenths);
}
}  // namespace

void OnAlertReq(uint8_t handset) {
  AlertConfirm(handset);
  // A handset that rings is on no line: the answers to the releases it
  // was sent came before (the station answers in order), or were lost.
  if (HandsetBit(Handset().releaseOwed, handset)) SettleOwedReleases(handset);
  PostRudirEvent(evHandsetAlerting, nullptr);
}

void OnSetupReq(uint8_t handset, const uint8_t* data) {
  RudirState& s = Rudir();
  HandsetState& h = Handset();
  MarkActivity();
  if (SkypeLink().attachStatus < asAttached || s.skypeLink != slAttached || (s.rudirFlags & rfSettling)) {
    Refuse(handset);
    return;
  }
  if (!Has(data, 1) || data[1] != kRingRequest || s.callState != csIdle || s.engagedHandset != 0) {
    Refuse(handset);
    // No voicemail stays selected; but another handset's playback is its own.
    if (s.engagedHandset == 0) {
      s.voicemailState = vmNone;
      ForgetVoicemail();
    }
    return;
  }
  s.engagedHandset = handset;
  ++h.lineCount;
  s.rudirFlags |= rfCallRequestAccepted;
  // An answer still owed to it is the end of this request when the
  // phone's release crossed it (the station released it).
  SetupConfirm(handset);
  SendActivity(handset);
  InfoIndication(handset, kInfoDialTone, nullptr);
  ConnectIndication(handset);
  if (IsPlaybackRequest(data)) {
    const auto index = static_cast<uint16_t>(ReadBigEndian(data + 4, 2));
    const auto id = static_cast<int32_t>(ReadBigEndian(data + 6, 4));
    h.selectedVoicemailIndex = index;
    h.selectedVoicemailId = id;
    h.voicemailSelected = VoicemailFind(id) != nullptr;
    s.voicemailState = vmRequested;
  } else {
    s.callState = csDialing;
  }
}

void OnSetupRes(uint8_t handset) {
  RudirState& s = Rudir();
  MarkActivity();
  s.engagedHandset = handset;
  ++Handset().lineCount;
  s.rudirFlags &= static_cast<uint8_t>(~rfCallRequestAccepted);
  ForgetOwedReleases(handset);
  SendActivity(handset);
  ConnectIndication(handset);
}

void OnInfoReq(uint8_t handset, uint8_t infoType, const uint8_t* data) {
  InfoConfirm(handset, infoType, nullptr);
  const bool silentPoll = infoType == kInfoFeature && Has(data, 3) && data[1] == kFeatureMarker &&
                          data[2] == fcStatusPoll && data[3] == 0;
  if (silentPoll && Now() - Handset().lastBaseActivity >= kSilentPollMs && Rudir().baseConnected)
    SendIdleDisplayUpdate(0);
  MarkActivity();
  switch (infoType) {
    case kInfoKeypad:
      HandleKeypadInfo(handset, data);
      break;
    case kInfoFeature:
      HandleFeatureRequest(handset, data);
      break;
    case kInfoLinkState:
      if (!Has(data, 1)) break;
      // Releases the lost station still owed are not coming.
      if (data[1] != 0) ForgetOwedReleases();
      PostRudirEvent(data[1] == 0 ? evBaseFound : evBaseLost, nullptr);
      break;
    default:
      break;
  }
}

void OnInfoRes(uint8_t, uint8_t, const uint8_t*) { MarkActivity(); }

void OnConnectRes(uint8_t handset) {
  RudirState& s = Rudir();
  ApplyAudioDevices();
  if (s.voicemailState == vmRequested) {
    StartPlayback(handset);
    return;
  }
  if ((s.rudirFlags & rfCallRequestAccepted) && s.callState == csDialing) {
    ConnectDialling();
  } else if (s.callState == csAlerting || s.callState == csOffered) {
    // Offered: the handset answered before the phone handled its alert. It
    // alerted all the same: the call is identified as on the alert, which
    // then finds nothing left to do and changes nothing while the answer
    // waits for Skype.
    if (s.callState == csOffered) {
      QueryCallType(s.callId);
      s.callState = csAlerting;
    }
    StartHandsetTimer(tmRingRepeat, 0);
    // A hang-up or the caller giving up meanwhile has been dealt with; a
    // waiting call ending meanwhile leaves this answer standing.
    bool refused = false;
    if (!AnswerAndWait(s.callId, &refused, true)) return;
    if (refused) {
      // Skype did not take the answer: the call still rings there. The
      // handset is let go (its release answer is no part of the call), and
      // the call rings on every handset again once it is, as after one
      // turned it down (the refusal took its time already).
      s.engagedHandset = 0;
      MarkStaleRelease(handset);
      ReleaseIndication(handset, 0);
      RingAgainLater(5);
      return;
    }
    s.callState = csConnected;
    s.rudirFlags &= static_cast<uint8_t>(~rfReachedVoicemail);
  }
}

// The hang-up is a fact of the handset: everything it changes is done and
// confirmed first, and the calls it ends are ended at Skype last, so that a
// wait for Skype sees the phone as the hang-up left it.
void OnReleaseReq(uint8_t handset, uint8_t cause) {
  RudirState& s = Rudir();
  HandsetState& h = Handset();
  MarkActivity();
  // A handset whose call request was refused, or one that is not in the
  // call while another is, hangs up on nothing of the call in progress.
  const bool bystander = s.engagedHandset != 0 && handset != s.engagedHandset &&
                         (cause == 0 || (s.callState != csOffered && s.callState != csAlerting));
  // (A handset that took a line since its refusal hangs up on that line.)
  const bool refusedLast = h.staleReleases[handset] != 0 &&
                           !(handset == s.engagedHandset && h.releaseLine[handset] != h.lineCount);
  if (refusedLast || bystander) {
    ReleaseConfirm(handset);
    return;
  }
  // It hung up as the phone released it: the phone's release is answered
  // all the same, and that answer is no part of what follows.
  if (HandsetBit(h.releaseOwed, handset)) h.staleReleases[handset] = h.releaseOwedCount[handset];
  if (s.voicemailState == vmInterrupted && handset == s.engagedHandset) {
    // Its playback gave way to a call that now rings, as it would have
    // once the phone's release was answered.
    s.voicemailState = vmNone;
    ForgetVoicemail();
    s.engagedHandset = 0;
    ReleaseConfirm(handset);
    if (s.callState == csOffered) RingAllHandsets();
    return;
  }
  int32_t ending = 0;
  int32_t endingSecond = 0;
  // Whatever the cause, the handset that heard a voicemail is done with it.
  if (s.voicemailState != vmNone && (cause == 0 || handset == s.engagedHandset)) {
    StopVoicemailPlayback();
    s.voicemailState = vmNone;
  }
  if (cause == 0) {
    if (s.callId != 0) {
      ending = s.callId;
      s.callId = 0;
      s.rudirFlags &= static_cast<uint8_t>(~rfHungUpBeforeId);
    } else if (s.callState == csNumberSent) {
      s.rudirFlags |= rfHungUpBeforeId;
    }
    s.callState = csIdle;
    if (s.secondCallId != 0) {
      StartHandsetTimer(tmWaitingReminder, 0);
      StartHandsetTimer(tmDialTimeout, 0);
      if (s.secondState == scWaiting || s.secondState == scHeld) {
        StartHandsetTimer(tmOfferNext, 20);
      } else {
        endingSecond = s.secondCallId;
        s.secondCallId = 0;
        s.secondState = scNone;
      }
    } else {
      s.secondState = scNone;
    }
  } else if ((s.callState == csOffered || s.callState == csAlerting) && handset != s.engagedHandset) {
    // A ringing handset turns the call down; the others ring on. The
    // handset that took the call (whose answer may still be on its way to
    // Skype) ends it instead.
    if (s.callState == csOffered) {
      QueryCallType(s.callId);
      s.callState = csAlerting;
    }
    RingAgainLater();
  } else {
    // As for a hang-up: a call dialled but not yet known is finished
    // once its number is.
    if (s.callId == 0 && s.callState == csNumberSent) s.rudirFlags |= rfHungUpBeforeId;
    ending = s.callId;
    endingSecond = s.secondCallId;
    s.callId = 0;
    s.secondCallId = 0;
    s.callState = csIdle;
    s.secondState = scNone;
  }
  s.engagedHandset = 0;
  ReleaseConfirm(handset);
  FinishLetGo(ending);
  FinishLetGo(endingSecond);
}

namespace {
// The station answered a release of the phone's, or its answer was lost.
void ReleaseAnswered(uint8_t handset) {
  RudirState& s = Rudir();
  HandsetState& h = Handset();
  if (h.releaseOwedCount[handset] > 0) --h.releaseOwedCount[handset];
  if (h.releaseOwedCount[handset] == 0) SetHandsetBit(h.releaseOwed, handset, false);
  if (h.staleReleases[handset] != 0) {
    // The end of a refused call request, or of a release the handset's
    // hang-up overtook: the call in progress (another handset's, or one
    // still ringing) is not touched.
    --h.staleReleases[handset];
    return;
  }
  // The ring's release stops rings: a line a handset asked for since it
  // went out (its request overtook the answer) is no part of it.
  if ((handset == 0 || handset == kAllHandsets) && (s.rudirFlags & rfCallRequestAccepted) &&
      h.releaseLine[handset] != h.lineCount)
    return;
  s.rudirFlags &= static_cast<uint8_t>(~rfCallRequestAccepted);
  s.engagedHandset = 0;
  if (s.voicemailState == vmInterrupted) {
    s.voicemailState = vmNone;
    ForgetVoicemail();
    if (s.callState == csOffered) RingAllHandsets();
    return;
  }
  if (s.voicemailState != vmNone) {
    // The phone let go of the handset that heard a voicemail (Skype logged
    // out, the system suspends): so ends the playback.
    StopVoicemailPlayback();
    s.voicemailState = vmNone;
    ForgetVoicemail();
  }
  // A call offered since the release went out is not the one it ended.
  if ((s.callState == csOffered || s.callState == csAlerting) && s.callId == h.releasedDuring[handset])
    s.callState = csIdle;
  // The line a handset opened is gone with it (the phone released it as it
  // went off hook again, or as the system suspends): nothing is dialled on
  // it any more, and a number already sent is ended once Skype names it.
  if (s.callState == csDialing || s.callState == csNumberSent) {
    if (s.callState == csNumberSent && s.callId == 0) s.rudirFlags |= rfHungUpBeforeId;
    StartHandsetTimer(tmDialTimeout, 0);
    s.callState = csIdle;
  }
  if (s.secondState == scWaiting || s.secondState == scHeld) {
    StartHandsetTimer(tmOfferNext, 20);
    return;
  }
  const int32_t second = s.secondCallId;
  s.secondCallId = 0;
  s.secondState = scNone;
  FinishLetGo(second);
}

// The answers a handset still owes are taken as given: those lost on the
// radio are not coming.
void SettleOwedReleases(uint8_t handset) {
  HandsetState& h = Handset();
  // A line a handset took since the release is younger than the lost
  // answer, and no part of it.
  if (h.releaseLine[handset] != h.lineCount) {
    ForgetOwedReleases(handset);
    return;
  }
  while (HandsetBit(h.releaseOwed, handset)) ReleaseAnswered(handset);
}

// Answers the radio lost are taken as given once their time is up (one
// that comes after all is none).
void ExpireReleaseAnswers() {
  HandsetState& h = Handset();
  for (unsigned handset = 0; handset < 256; ++handset) {
    const auto address = static_cast<uint8_t>(handset);
    if (!HandsetBit(h.releaseOwed, address)) continue;
    if (h.releaseAnswerTicks[address] > 0) --h.releaseAnswerTicks[address];
    if (h.releaseAnswerTicks[address] != 0) continue;
    SettleOwedReleases(address);
  }
}
}  // namespace

void OnReleaseRes(uint8_t handset) {
  MarkActivity();
  // An answer no release awaits (sent twice by the radio, or late after
  // the handset started anew, or after its time was up) is none.
  if (!HandsetBit(Handset().releaseOwed, handset)) return;
  ReleaseAnswered(handset);
}

void OnReady() {
  ResetRudirState();
  ForgetOwedReleases();
  MarkActivity();
  StartHandsetTimer(tmIdleRefresh, 12000);
}

void OnTick() {
  HandsetState& h = Handset();
  if (h.idleCheckCountdown == 0 || --h.idleCheckCountdown == 0) {
    const os::CalendarTime local = os::LocalNow();
    if (local.hour == 0 && local.minute == 0) {
      SendIdleDisplayUpdate(0);
      h.idleCheckCountdown = 2000;
    } else {
      h.idleCheckCountdown = 100;
    }
  }
  const RudirState& s = Rudir();
  if (Now() - h.lastBaseActivity >= kSilentIdleMs) {
    if (s.baseConnected && s.engagedHandset == 0 && s.callState != csAlerting) SendIdleDisplayUpdate(0);
    MarkActivity();
  }
  ExpireReleaseAnswers();
  HoldAnswersNobodyHas();
  DrainRudirEvents();
  RefreshRingingCall();
}

void OnTimerExpiry(uint8_t id) {
  RudirState& s = Rudir();
  switch (id) {
    case tmSettle:
      s.rudirFlags &= static_cast<uint8_t>(~rfSettling);
      SendIdleDisplayUpdate(0);
      break;
    case tmWaitingReminder:
      if (s.secondState == scWaiting) {
        SendCallStatus(4, 0);
        StartHandsetTimer(tmWaitingReminder, 100);
      }
      break;
    case tmDialTimeout:
      if (s.callState == csDialing) SendCallStatus(3, 2);
      break;
    case tmRingRepeat:
      // Only for the call it was asked for: one given up since leaves
      // nothing to ring the next call a second time.
      if ((s.callState == csAlerting || s.callState == csOffered) && s.callId == Handset().ringAgainCall)
        RingAllHandsets();
      break;
    case tmOfferNext:
      // A handset hearing a voicemail is busy: the call is offered once it
      // hangs up (its release starts this timer again).
      if (s.callState == csIdle && (s.secondState == scWaiting || s.secondState == scHeld) && s.engagedHandset == 0) {
        RingAllHandsets();
        s.callState = csAlerting;
        s.secondState = scNone;
        s.callId = s.secondCallId;
        s.secondCallId = 0;
      }
      break;
    case tmBaseCheck:
      if (!s.baseConnected) {
        ShowConnectBaseDialog(true);
        ShowBaseIcon();
      }
      break;
    case tmIdleRefreshSoon:
      SendIdleDisplayUpdate(0);
      break;
    case tmAudioRoute:
      if (s.baseConnected) ApplyAudioDevices();
      break;
    case tmIdleRefresh:
      SendIdleDisplayUpdate(0);
      StartHandsetTimer(tmIdleRefresh, 12000);
      break;
    default:
      break;
  }
}
