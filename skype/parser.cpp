#include "skype/parser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "handset/binding.h"
#include "handset/handset.h"
#include "rudir/presentation.h"
#include "rudir/rudir.h"
#include "skype/charset.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

namespace {

constexpr uint8_t kInfoFeature = 67;  // 'C'
constexpr uint8_t kFeatureMarker = 0x9A;
constexpr uint8_t kVoicemailFeature = 0x49;  // 'I'
constexpr uint8_t kPlaybackFinished = 0xF0;

// ReadNumber's rules, held within 64 bits.
int64_t ReadWideNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  constexpr int64_t kLimit = int64_t{1} << 40;  // far beyond every 32-bit value
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (value < kLimit) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Copies at most `maximum` bytes of `value` into a cleared field of
// maximum + 1 bytes.
template <size_t N>
void CopyCut(char (&field)[N], std::string_view value) {
  std::memset(field, 0, N);
  std::memcpy(field, value.data(), value.size() < N - 1 ? value.size() : N - 1);
}

bool BaseLibraryUp() { return (Rudir().rudirFlags & rfBaseLibraryUp) != 0; }

// Events 18 and 19 carry the text; one that is too long is cut to fit by
// NewTextEvent. A full queue drops the event.
void PostText(uint32_t code, std::string_view text) {
  uint8_t* payload = NewTextEvent(text.data(), static_cast<uint32_t>(text.size()));
  if (payload == nullptr) return;
  if (!PostRudirEvent(code, payload)) FreeTextEvent(payload);
}

// ---- contact list reply ----

void ParseUsers(std::string_view list) {
  for (;;) {
    const size_t comma = list.find(", ");
    const std::string handle(list.substr(0, comma));
    ContactAdd(handle.c_str(), !handle.empty() && handle[0] == '+' ? osSkypeOut : osOffline);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 2);
  }
  if (Awaited().friendsAwaited == 1) Awaited().friendsAwaited = 2;
}

// ---- call command confirmations ----

// The call properties the bridge acts on. Texts of the others (DTMF echoes,
// subject, failure reason, ...) would only take room in the event queue
// that a call's end may need.
bool ForTheBridge(const PropertyText& p) {
  return p.property == "STATUS" || p.property == "TYPE" || p.property == "PSTN_NUMBER" ||
         p.property == "PARTNER_HANDLE" || p.property == "PARTNER_DISPNAME";
}

// A call command's confirmation is used up by the command; every other call
// text for the bridge goes there, also while commands wait.
void ParseCall(std::string_view remainder) {
  if (remainder.empty() || !BaseLibraryUp()) return;
  PropertyText p;
  if (!SplitPropertyText(remainder, p) || !ForTheBridge(p)) return;
  if (p.property == "STATUS" && p.hasValue && TakeCallConfirmation(ReadNumber(p.object), p.value)) return;
  PostText(evSkypeCall, remainder);
}

// The bridge is told of an error only when it refuses the call a handset
// placed: that of any other command (a voicemail gone, tones for a call
// on hold) must not end the dialling.
// Errors that tell of a call's status or tones (a tone not known, a call
// not in progress, a status the call cannot take, a call id not known)
// answer SET CALL and the mailbox's keys: never a number placed.
// A target not known, or none, is a number's alone.
uint8_t ErrorKind(std::string_view remainder) {
  const int32_t code = ReadNumber(remainder);
  if (code == 21 || code == 22 || code == 24 || code == 71) return ekNotANumbers;
  if (code == 38 || code == 4) return ekOnlyANumbers;
  return ekAny;
}

void ParseError(std::string_view remainder) {
  if (remainder.empty() || !BaseLibraryUp()) return;
  const uint8_t owner = TakeCallError(ErrorKind(remainder));
  if (owner == ceCallCommand || owner == ceVoicemailKey) return;
  if (owner == cePlacedCall) {
    PostText(evSkypeError, remainder);
    return;
  }
  if (Awaited().snapshotAwaited == 1) Awaited().snapshotAwaited = 2;
}

// ---- user properties ----

bool IsProfileUser(const std::string& handle) { return handle == Profile().handle; }

uint8_t PackBcd(char high, char low) {
  return static_cast<uint8_t>(((static_cast<uint8_t>(high) & 0x0F) << 4) | (static_cast<uint8_t>(low) & 0x0F));
}

// YYYYMMDD as four BCD bytes; digits missing from a short value count as 0.
void StoreBirthday(std::string_view value) {
  uint8_t* birthday = Profile().birthday;
  std::memset(birthday, 0, sizeof Profile().birthday);
  if (value.size() < 2) {
    birthday[0] = 0xFF;
    return;
  }
  char digits[8];
  for (size_t i = 0; i < sizeof digits; ++i) digits[i] = i < value.size() ? value[i] : '0';
  for (size_t i = 0; i < 4; ++i) birthday[i] = PackBcd(digits[2 * i], digits[2 * i + 1]);
}

template <size_t N>
void StoreDialDigits(char (&field)[N], const char* value) {
  std::memset(field, 0, N);
  CopyDialDigits(value, field, N - 1);
}

template <size_t N>
void StoreHandsetText(char (&field)[N], const char* value) {
  std::memset(field, 0, N);
  ToHandsetCharset(value, field, N - 1);
}

void ParseUser(std::string_view remainder) {
  PropertyText p;
  if (!SplitPropertyText(remainder, p) || !p.hasValue) return;
  const std::string handle(p.object);
  const std::string_view property = p.property;
  // The value runs to the end of the text, so it stays zero-terminated.
  const char* value = p.value.data();

  if (property == "ONLINESTATUS") return ContactSetStatus(handle.c_str(), OnlineStatusOf(value));
  if (property == "BUDDYSTATUS") {
    if (value[0] == '1') return ContactRemove(handle.c_str());
    if (value[0] != '2' && value[0] != '3') return;
    ContactAdd(handle.c_str(), handle[0] == '+' ? osSkypeOut : osOffline);
    // Skype may answer inside each send: nothing here is touched after them.
    SendWholeCommand("GET USER " + handle + " DISPLAYNAME");
    SendWholeCommand("GET USER " + handle + " FULLNAME");
    return;
  }
  if (property == "DISPLAYNAME") return ContactSetDisplayName(handle.c_str(), value);
  if (property == "FULLNAME") return ContactSetFullName(handle.c_str(), value);

  if (!IsProfileUser(handle)) return;
  UserProfile& profile = Profile();
  if (property == "RUDIR_HOME") return StoreDialDigits(profile.rudirHome, value);
  if (property == "RUDIR_OFFICE") return StoreDialDigits(profile.rudirOffice, value);
  if (property == "RUDIR_MOBILE") return StoreDialDigits(profile.rudirMobile, value);
  if (property == "SEX") {
    profile.sex = p.value == "MALE" ? 1 : p.value == "FEMALE" ? 2 : 0;
    return;
  }
  if (property == "LANGUAGE") return StoreHandsetText(profile.language, value);
  if (property == "CITY") return StoreHandsetText(profile.city, value);
  if (property == "COUNTRY") return StoreHandsetText(profile.country, value);
  if (property == "PROVINCE") return StoreHandsetText(profile.province, value);
  if (property == "BIRTHDAY") return StoreBirthday(p.value);
  if (property == "TIMEZONE") profile.timeZone = ReadNumber(p.value) / 60;
}

// ---- voicemail list reply and voicemail properties ----

void ParseVoicemails(std::string_view list) {
  for (;;) {
    VoicemailAdd(ReadNumber(list), true);
    const size_t comma = list.find(',');
    // A comma at the very end ends the list; the character after any other
    // comma (the space) is skipped.
    if (comma == std::string_view::npos || comma + 1 >= list.size()) break;
    list.remove_prefix(comma + 2);
  }
  if (Awaited().voicemailsAwaited == 1) Awaited().voicemailsAwaited = 2;
}

void RefreshIfUnplayedFlipped(int16_t before) {
  const int16_t after = Voicemails().unplayedCount;
  if ((before == 0) != (after == 0)) IdleDisplayRefresh();
}

// The voicemail a handset is playing came to its end or went away.
void NoticePlaybackEnded(int32_t id) {
  RudirState& r = Rudir();
  const HandsetState& h = Handset();
  if (!h.voicemailSelected || r.voicemailState != vmPlaying || h.selectedVoicemailId != id || r.engagedHandset == 0)
    return;
  uint8_t* message = AllocPayload(10);
  if (message == nullptr) return;
  const auto u = static_cast<uint32_t>(id);
  const uint8_t bytes[10] = {9,
                             kFeatureMarker,
                             kVoicemailFeature,
                             static_cast<uint8_t>(h.selectedVoicemailIndex >> 8),
                             static_cast<uint8_t>(h.selectedVoicemailIndex),
                             static_cast<uint8_t>(u >> 24),
                             static_cast<uint8_t>(u >> 16),
                             static_cast<uint8_t>(u >> 8),
                             static_cast<uint8_t>(u),
                             kPlaybackFinished};
  std::memcpy(message, bytes, sizeof bytes);
  InfoIndication(r.engagedHandset, kInfoFeature, message);
  r.voicemailState = vmNotFound;
}

void MarkVoicemailReached() {
  if (Rudir().callState == csRouting) Rudir().rudirFlags |= rfReachedVoicemail;
}

void ParseVoicemail(std::string_view remainder) {
  PropertyText p;
  if (!SplitPropertyText(remainder, p)) return;
  const int32_t id = ReadNumber(p.object);
  const std::string_view property = p.property;
  const std::string_view value = p.value;
  const int16_t unplayedBefore = Voicemails().unplayedCount;

  if (property == "TYPE" && value == "INCOMING") {
    VoicemailAdd(id, false);
    if (unplayedBefore == 0) IdleDisplayRefresh();
    return;
  }
  if (property == "DURATION" && p.hasValue)
    return VoicemailSetDuration(id, static_cast<uint16_t>(ReadNumber(value)));
  if (property == "PARTNER_HANDLE" && p.hasValue) return VoicemailSetPartnerHandle(id, value.data());
  if (property == "PARTNER_DISPNAME" && p.hasValue) return VoicemailSetPartnerName(id, value.data());
  // Seconds since 1970 fill all 32 bits from 2038 on.
  if (property == "TIMESTAMP" && p.hasValue)
    return VoicemailSetTimestamp(id, static_cast<uint32_t>(std::clamp<int64_t>(ReadWideNumber(value), 0, UINT32_MAX)));
  if (property == "STATUS" && value == "UNPLAYED") {
    if (id == 0) return;
    VoicemailSetUnplayed(id, 1);
    return RefreshIfUnplayedFlipped(unplayedBefore);
  }
  if ((property == "STATUS" && value == "PLAYING") || (property == "TYPE" && value == "CUSTOM_GREETING"))
    return MarkVoicemailReached();
  if (property == "STATUS" && value == "PLAYED") {
    if (id == 0) return;
    VoicemailSetUnplayed(id, 0);
    RefreshIfUnplayedFlipped(unplayedBefore);
    return NoticePlaybackEnded(id);
  }
  if (property == "STATUS" && value == "DELETING") {
    if (id == 0 || !VoicemailRemove(id)) return;
    RefreshIfUnplayedFlipped(unplayedBefore);
    NoticePlaybackEnded(id);
  }
}

// The answer of a key sent to a voicemail's mailbox; the echoes of the
// other actions say nothing new.
void ParseVoicemailAlter(std::string_view remainder) {
  PropertyText p;
  if (!SplitPropertyText(remainder, p) || p.property != "DTMF") return;
  TakeVoicemailKeyAnswer(ReadNumber(p.object));
}

// ---- the user's own state ----

void ParseUserStatus(const char* word) {
  const uint8_t code = OnlineStatusOf(word);
  if (code == SkypeStatus().userStatus) return;
  SkypeStatus().userStatus = code;
  IdleDisplayRefresh();
}

void ParseConnStatus(const char* word) {
  const uint8_t code = ConnStatusOf(word);
  if (code == SkypeStatus().connStatus) return;
  SkypeStatus().connStatus = code;
  IdleDisplayRefresh();
}

void ParseRinger(std::string_view device) {
  // The base station's sound device rings: let Skype ring on its default.
  if (device == "Korvale KT6100" || device == "USB Audio Device") SkypeSend("SET RINGER");
}

}  // namespace

bool SplitPropertyText(std::string_view text, PropertyText& out) {
  out = PropertyText{};
  const size_t objectEnd = text.find(' ');
  if (objectEnd == std::string_view::npos) return false;
  out.object = text.substr(0, objectEnd);
  const std::string_view rest = text.substr(objectEnd + 1);
  const size_t propertyEnd = rest.find(' ');
  out.property = rest.substr(0, propertyEnd);
  if (propertyEnd != std::string_view::npos) {
    out.value = rest.substr(propertyEnd + 1);
    out.hasValue = true;
  } else {
    out.value = rest.substr(rest.size());
  }
  return true;
}

int32_t ReadNumber(std::string_view text) {
  const int64_t value = ReadWideNumber(text);
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void LogoutReset() {
  SkypeLink().attachStatus = asDiscovering;
  SkypeLink().skypeWindow = 0;
  SkypeStatus().userStatus = osOffline;
  SkypeStatus().connStatus = cnOther;
  RudirState& r = Rudir();
  r.skypeLink = slNotAttached;
  ContactClear();
  VoicemailClear();
  SnapshotClear();
  IdleDisplayRefresh();
  RefreshStatusText();
  ReleaseTheHandsets();
  ResetCalls();
  ForgetCallConfirmations();
  // Call and error texts still queued are of the session that ended: its
  // calls are gone with it, and a new session names its own.
  DropQueuedSkypeTexts();
}

void SkypeParse(const char* text) {
  if (text == nullptr) return;
  const std::string_view t(text);
  auto after = [&t](std::string_view prefix, std::string_view& remainder) {
    if (!StartsWith(t, prefix)) return false;
    remainder = t.substr(prefix.size());
    return true;
  };
  std::string_view rest;

  if (t == "CONNSTATUS LOGGEDOUT" || t == "USERSTATUS LOGGEDOUT") return LogoutReset();
  if (after("USERS ", rest) && t.size() > 6 && t.find(" ONLINESTATUS ") == std::string_view::npos)
    return ParseUsers(rest);
  // An account without contacts: the list came, empty.
  if (t == "USERS" || t == "USERS ") {
    if (Awaited().friendsAwaited == 1) Awaited().friendsAwaited = 2;
    return;
  }
  if (after("CALL ", rest)) return ParseCall(rest);
  if (after("ERROR ", rest)) return ParseError(rest);
  if (after("USER ", rest)) return ParseUser(rest);
  if (after("USERSTATUS ", rest)) return ParseUserStatus(rest.data());
  if (after("CONNSTATUS ", rest)) return ParseConnStatus(rest.data());
  if (after("SKYPEVERSION ", rest)) return CopyCut(SkypeStatus().version, rest);
  if (after("#copylist SKYPEVERSION ", rest)) {
    if (Awaited().snapshotAwaited != 1) return;
    CopyCut(SkypeStatus().version, rest);
    SnapshotTake();
    Awaited().snapshotAwaited = 0;
    return;
  }
  if (after("CURRENTUSERHANDLE ", rest)) return CopyCut(SkypeStatus().currentUserHandle, rest);
  if (after("RINGER ", rest)) return ParseRinger(rest);
  if (after("VOICEMAILS ", rest) && t.size() > 12) return ParseVoicemails(rest);
  if (after("VOICEMAIL ", rest)) return ParseVoicemail(rest);
  if (after("ALTER VOICEMAIL ", rest)) return ParseVoicemailAlter(rest);
}
