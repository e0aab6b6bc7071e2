/*
 * Acts on what a handset sends in INFO payloads. Keypad text is used according to the call state:
 * while dialling it places a call, on a connected call it goes out as DTMF tones, and while the
 * handset hears its voicemail the keys go to the mailbox. Feature requests [n][0x9A][code]... are
 * checked against a minimum length per code. They are then answered at once, refused with the
 * not-available reply when Skype is not attached, or passed to the list handlers. Requests that
 * wait for Skype share the requestWaiting flag, so only one is served at a time.
 */
#include "handset/requests.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "handset/binding.h"
#include "handset/display.h"
#include "handset/handset.h"
#include "handset/lists.h"
#include "handset/timezones.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"
#include "os/clock.h"
#include "os/platform.h"

namespace {

// A status poll whose byte 3 is this only restarts the dial timeout while dialling; it gets no
// reply.
constexpr uint8_t kPollDialling = 2;

// "CALL " and what the handset dialled: a phone number keeps its dial
// characters (and a leading '+'), anything else is a Skype name as keyed.
// 0 when Skype took it.
int PlaceDialled(const uint8_t* chars, uint8_t n) {
  // A number starts with a digit, or with '+' and a digit. Example: "+44 12#x" is sent as
  // "+4412#", while "bob" goes unchanged.
  const bool number = (chars[0] >= '0' && chars[0] <= '9') ||
                      (n > 1 && chars[0] == '+' && chars[1] >= '0' && chars[1] <= '9');
  if (!number) return PlaceCall(n, chars);
  uint8_t target[255];
  uint8_t length = 0;
  for (uint8_t i = 0; i < n; ++i)
    if (IsDialChar(chars[i]) || (i == 0 && chars[i] == '+')) target[length++] = chars[i];
  return PlaceCall(length, target);
}

// Keys that look like digits go on one by one as tones; the rest is
// dropped.
void SendTones(const uint8_t* chars, uint8_t n, void (*send)(char key)) {
  // The whole text is dropped unless it starts with a dial character, or with '+' and one; "12a3"
  // sends 1, 2 and 3.
  const bool digits = IsDialChar(chars[0]) || (n > 1 && chars[0] == '+' && IsDialChar(chars[1]));
  if (!digits) return;
  for (uint8_t i = 0; i < n; ++i)
    if (IsDialChar(chars[i])) send(static_cast<char>(chars[i]));
}

void SendCallTone(char key) {
  char command[64];
  std::snprintf(command, sizeof command, "SET CALL %ld DTMF %c", static_cast<long>(Rudir().callId), key);
  SkypeSend(command);
}

// The mailbox that plays a voicemail may ask for keys (a PIN, a menu).
void SendVoicemailTone(char key) { SendVoicemailKey(Handset().selectedVoicemailId, key); }

// The handset hears the voicemail it asked for.
bool HearsVoicemail(uint8_t handset) {
  const RudirState& s = Rudir();
  // Handset 0 never counts, and a handset counts only while no call is in progress.
  return s.voicemailState == vmPlaying && Handset().voicemailSelected && handset != 0 &&
         handset == s.engagedHandset && s.callState == csIdle;
}

void ReplyByte(uint8_t handset, uint8_t code, uint8_t value) { SendFeature(handset, code, &value, 1); }

void ReplyVersion(uint8_t handset) {
  AskSkype("GET SKYPEVERSION");
  const char* version = SkypeStatus().version;
  const size_t n = strnlen(version, sizeof SkypeStatus().version - 1);
  // The text is followed by a zero that the length does not count.
  uint8_t* block = AllocPayload(static_cast<uint16_t>(n + 4));
  if (block == nullptr) return;
  std::memset(block, 0, n + 4);
  block[0] = static_cast<uint8_t>(n + 3);
  block[1] = kFeatureMarker;
  block[2] = fcVersion;
  std::memcpy(block + 3, version, n);
  InfoIndication(handset, kInfoFeature, block);
}

// The payload length (n) each request needs; a shorter one is ignored.
uint8_t FormatLength(uint8_t code) {
  // Example: a write-setting request needs n 3 so that its value byte at payload[3] is present;
  // the default 2 covers the marker and the code.
  switch (code) {
    case fcWriteSetting:
    case fcSetStatus:
    case fcStatusPoll:
      return 3;
    case fcContactList:
    case fcVoicemailList:
      return kListRequestLength;
    case fcContactSearch:
      return kSearchRequestLength;
    case fcContactDetails:
      return kDetailsRequestLength;
    case fcVoicemail:
      return kVoicemailRequestLength;
    default:
      return 2;
  }
}

// Requests whose reply needs Skype's answer first.
bool WaitsForSkype(uint8_t code, const uint8_t* payload) {
  // Lists and details wait only when opening the list or asking for the profile page; later pages
  // read the snapshot and profile already held.
  switch (code) {
    case fcReadStatus:
    case fcSetStatus:
    case fcVersion:
      return true;
    case fcContactList:
      return OpensContactList(payload);
    case fcContactDetails:
      return AsksProfilePage(payload);
    default:
      return false;
  }
}

// Marks a request waiting for Skype while it is served.
class RequestWait {
 public:
  // Once emplaced in HandleFeatureRequest, the destructor clears the flag on every way out of it.
  RequestWait() { Handset().requestWaiting = true; }
  ~RequestWait() { Handset().requestWaiting = false; }
  RequestWait(const RequestWait&) = delete;
  RequestWait& operator=(const RequestWait&) = delete;
};

const char* SetStatusCommand(uint8_t value) {
  // Value 1, and any value not listed, sets OFFLINE.
  switch (value) {
    case 0: return "SET USERSTATUS ONLINE";
    case 2: return "SET USERSTATUS NA";
    case 3: return "SET USERSTATUS AWAY";
    case 4: return "SET USERSTATUS INVISIBLE";
    case 5: return "SET USERSTATUS DND";
    case 6: return "SET USERSTATUS SKYPEME";
    default: return "SET USERSTATUS OFFLINE";
  }
}

}  // namespace

bool IsDialChar(uint8_t c) { return (c >= '0' && c <= '9') || c == '#' || c == '*'; }

uint8_t ReportedStatus() {
  const SkypeStatusRecord& status = SkypeStatus();
  // Any connection state other than online reads as offline, whatever the user status.
  return status.connStatus != cnOnline ? uint8_t{osOffline} : status.userStatus;
}

void SendFeature(uint8_t handset, uint8_t code, const uint8_t* bytes, uint8_t count) {
  // The block holds count + 3 bytes and its length byte is count + 2, so count 0 gives
  // [2][0x9A][code]. With no free block, nothing is sent.
  uint8_t* block = AllocPayload(static_cast<uint16_t>(count + 3));
  if (block == nullptr) return;
  block[0] = static_cast<uint8_t>(count + 2);
  block[1] = kFeatureMarker;
  block[2] = code;
  if (count > 0) std::memcpy(block + 3, bytes, count);
  InfoIndication(handset, kInfoFeature, block);
}

void SendVoicemailDetails(uint8_t handset, const VoicemailEntry* entry, uint16_t index, int32_t id,
                          uint8_t action) {
  // Layout after the code: index 2, id 4, action, result (1 not found, 0 found), then local month,
  // day, hour and minute, duration as 2 bytes big-endian, and up to 32 handle bytes.
  uint8_t bytes[8 + 6 + 32] = {};
  uint8_t count = 0;
  bytes[count++] = static_cast<uint8_t>(index >> 8);
  bytes[count++] = static_cast<uint8_t>(index);
  for (int shift = 24; shift >= 0; shift -= 8) bytes[count++] = static_cast<uint8_t>(static_cast<uint32_t>(id) >> shift);
  bytes[count++] = action;
  if (entry == nullptr) {
    bytes[count++] = 1;  // not found
    SendFeature(handset, fcVoicemail, bytes, count);
    return;
  }
  bytes[count++] = 0;
  const os::CalendarTime local = UnixToLocal(entry->timestamp);
  bytes[count++] = static_cast<uint8_t>(local.month);
  bytes[count++] = static_cast<uint8_t>(local.day);
  bytes[count++] = static_cast<uint8_t>(local.hour);
  bytes[count++] = static_cast<uint8_t>(local.minute);
  bytes[count++] = static_cast<uint8_t>(entry->duration >> 8);
  bytes[count++] = static_cast<uint8_t>(entry->duration);
  if (entry->partnerHandle) {
    const std::string& handle = *entry->partnerHandle;
    for (size_t i = 0; i < handle.size() && i < 32; ++i) bytes[count++] = static_cast<uint8_t>(handle[i]);
  }
  SendFeature(handset, fcVoicemail, bytes, count);
}

void SendCallStatus(uint8_t first, uint8_t second) {
  const uint8_t pair[2] = {first, second};
  SendFeature(kAllHandsets, fcCallStatus, pair, 2);
}

void SendNotAvailable(uint8_t handset) { SendFeature(handset, fcNotAvailable, nullptr, 0); }

void HandleKeypadInfo(uint8_t handset, const uint8_t* payload) {
  if (payload == nullptr || payload[0] == 0) return;
  const uint8_t n = payload[0];
  const uint8_t* chars = payload + 1;
  RudirState& s = Rudir();
  // A lone recall key is ignored while a number is sent or a call confirmation is awaited.
  if (n == 1 && chars[0] == kRecallKey) {
    if (s.callState == csNumberSent || CallConfirmationAwaited()) return;
    PostRudirEvent(evRecallKey, nullptr);
    return;
  }
  if (s.callState == csDialing) {
    // callState moves to csNumberSent and the dial timer starts before the call is placed. After
    // PlaceDialled, callState is read again, and a refusal is reported only while it still reads
    // csNumberSent.
    s.callState = csNumberSent;
    StartHandsetTimer(tmDialTimeout, 0);
    // A number Skype did not take places no call: the handset hears so.
    if (PlaceDialled(chars, n) != 0 && s.callState == csNumberSent) {
      SendCallStatus(2, 2);
      s.callState = csEnded;
    }
  } else if (s.callState == csConnected) {
    SendTones(chars, n, SendCallTone);
  } else if (HearsVoicemail(handset)) {
    SendTones(chars, n, SendVoicemailTone);
  }
}

void HandleFeatureRequest(uint8_t handset, const uint8_t* payload) {
  // [n][0x9A][code][...]; a request too short for its format is ignored.
  if (payload == nullptr || payload[0] < 2 || payload[1] != kFeatureMarker) return;
  const uint8_t n = payload[0];
  const uint8_t code = payload[2];
  if (n < FormatLength(code)) return;
  HandsetState& h = Handset();
  // The idle display and the status poll are served even without Skype attached.
  if (code == fcIdleDisplay) {
    SendIdleDisplayUpdate(handset);
    return;
  }
  if (code == fcStatusPoll) {
    if (payload[3] == kPollDialling) {
      if (Rudir().callState == csDialing) StartHandsetTimer(tmDialTimeout, 0);
      return;
    }
    // The reply carries the stored setting and the reported status.
    const uint8_t reply[2] = {h.handsetSetting, ReportedStatus()};
    SendFeature(handset, fcStatusPoll, reply, 2);
    return;
  }
  if (SkypeLink().attachStatus < asAttached) {
    SendNotAvailable(handset);
    return;
  }
  // The voicemail list and voicemail actions are refused while the user status is offline.
  if (SkypeStatus().userStatus == osOffline && (code == fcVoicemailList || code == fcVoicemail)) {
    SendNotAvailable(handset);
    return;
  }
  // Requests that wait for Skype are served one at a time: the station's
  // next request can come inside the wait, and one that would have to
  // wait too is answered at once.
  const bool waits = WaitsForSkype(code, payload);
  if (waits && h.requestWaiting) {
    SendNotAvailable(handset);
    return;
  }
  std::optional<RequestWait> waiting;
  // Only a waiting request raises the flag; it falls when waiting leaves scope at the function's
  // end.
  if (waits) waiting.emplace();
  switch (code) {
    case fcReadSetting:
      ReplyByte(handset, fcReadSetting, h.handsetSetting);
      break;
    case fcWriteSetting:
      h.handsetSetting = payload[3];
      ReplyByte(handset, fcWriteSetting, h.handsetSetting);
      break;
    case fcReadStatus:
      // Skype is asked first, so the reply carries its answer.
      AskSkype("GET USERSTATUS");
      ReplyByte(handset, fcReadStatus, ReportedStatus());
      break;
    case fcSetStatus:
      AskSkype(SetStatusCommand(payload[3]));
      ReplyByte(handset, fcSetStatus, ReportedStatus());
      break;
    case fcVersion:
      ReplyVersion(handset);
      break;
    case fcContactList:
      ContactListPage(handset, payload);
      break;
    case fcVoicemailList:
      VoicemailListPage(handset, payload);
      break;
    case fcContactSearch:
      KeypadSearch(handset, payload);
      break;
    case fcContactDetails:
      UserDetailsPage(handset, payload);
      break;
    case fcVoicemail:
      VoicemailAction(handset, payload);
      break;
    // Ending a call is posted as an event; the handset gets no feature reply.
    case fcEndCall:
      PostRudirEvent(evHandsetEndCall, nullptr);
      break;
    default:
      SendNotAvailable(handset);
      break;
  }
}
