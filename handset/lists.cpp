/*
 * Serves what a handset browses: pages of the contact snapshot and the voicemail list, a
 * keypad-letter search, three details pages of a contact, and voicemail actions. Each reply is a
 * message [n][0x9A][code]... built in a buffer, with 16- and 32-bit values big-endian, and handed
 * to InfoIndication in a payload block. The profile page clears the user profile and asks Skype
 * for each property; the numbers and place pages only read what those answers left. Opening the
 * contact list refreshes the snapshot that pages and searches then walk by its next and prev
 * links.
 */
#include "handset/lists.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "handset/binding.h"
#include "handset/requests.h"
#include "handset/timezones.h"
#include "os/windows.h"
#include "skype/commands.h"
#include "skype/contacts.h"
#include "skype/status.h"
#include "skype/transport.h"
#include "skype/voicemails.h"

const char KeypadLetters[kKeypadKeys][6] = {"abc", "def", "ghi", "jkl", "mno", "pqrs", "tuv", "wxyz"};

namespace {

// Entries sent when a list request's count byte is 0.
constexpr uint8_t kDefaultPageEntries = 2;
// Handles and voicemail partner names are cut to this many bytes in every reply.
constexpr size_t kMaxShownHandle = 32;
constexpr size_t kListNameBytes = 14;
constexpr uint8_t kNoMatch = 0xFF;
constexpr size_t kPhoneNibbles = 20;

enum DetailsPage : uint8_t { dpProfile = 0, dpNumbers = 1, dpPlace = 2 };

// Request byte 9 of a voicemail request; 0 and 1 both ask for details, and any value not listed
// gets no reply.
enum VoicemailActionCode : uint8_t {
  vaDetails = 0,
  vaDetailsToo = 1,
  vaDelete = 7,
  vaClearHistory = 8,
};

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t Read32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void Put16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

// One whole message [n][0x9A][code]... to the handset.
void SendMessage(uint8_t handset, const uint8_t* message, size_t size) {
  // size counts the length byte; when no payload block is free, the message is dropped without
  // notice.
  uint8_t* block = AllocPayload(static_cast<uint16_t>(size));
  if (block == nullptr) return;
  std::memcpy(block, message, size);
  InfoIndication(handset, kInfoFeature, block);
}

// [6][0x9A][code][0][0][0][0]: the list is empty.
void SendEmptyList(uint8_t handset, uint8_t code) {
  const uint8_t empty[4] = {};
  SendFeature(handset, code, empty, sizeof empty);
}

void SendEntry(uint8_t handset, uint8_t code, uint16_t index, uint16_t count, const ContactEntry& entry) {
  uint8_t message[kListEntryMaxBytes];
  SendMessage(handset, message, BuildListEntry(code, index, count, entry, message));
}

// Takes the snapshot the handset is about to page through. The parser
// takes it when Skype answers the tagged command; without an answer (or
// with an error) it is taken here.
void RefreshSnapshot() {
  // The flag is raised before the send so that an answer arriving inside it is seen. A failed send
  // skips the wait; a flag still set afterwards means no answer took the snapshot, so it is taken
  // here.
  Awaited().snapshotAwaited = 1;
  if (SkypeSend("#copylist GET SKYPEVERSION") == 0) WaitWhileAwaited(Awaited().snapshotAwaited);
  if (Awaited().snapshotAwaited != 0) {
    Awaited().snapshotAwaited = 0;
    SnapshotTake();
  }
}

size_t FieldLength(const char* field, size_t limit) { return strnlen(field, limit); }

// Skype answers inside the send; what it says lands in the profile. A
// command too long for the channel would be cut to another handle's: it
// is not sent.
void QueryProfile(const std::string& handle, const char* property) {
  const std::string command = "GET USER " + handle + " " + property;
  if (command.size() >= os::kMaxCopyDataBytes) return;
  AskSkype(command.c_str());
}

// Only the first character of the version text is compared: "1.4" gives false, "2.5" true, an
// empty text false.
bool VersionAtLeastTwo() { return static_cast<uint8_t>(SkypeStatus().version[0]) >= '2'; }

// A details page begins [n][0x9A]['M'] and repeats the request's page,
// handle length and index bytes.
void StartDetailsReply(uint8_t* reply, size_t size, const uint8_t* request) {
  // The length byte leaves itself out, so the 54-byte profile reply says 53. Bytes 3 to 5 echo the
  // index and the page number.
  reply[0] = static_cast<uint8_t>(size - 1);
  reply[1] = kFeatureMarker;
  reply[2] = fcContactDetails;
  std::memcpy(reply + 3, request + 3, 3);
}

void ProfilePage(uint8_t handset, const uint8_t* request) {
  // Layout: handle at 6 to 37, language 38 to 47, birthday 48 to 51, sex 52, status 53; anything
  // unset stays zero. When no contact is found, no reply is sent.
  uint8_t reply[54] = {};
  StartDetailsReply(reply, sizeof reply, request);
  ClearUserProfile();
  // The handle, when the request carries one, up to a zero that pads it.
  std::string wanted;
  // n above 5 means the bytes from 6 to n are a handle, n - 5 of them: n 12 allows up to 7.
  if (request[0] > kDetailsRequestLength) {
    const auto* bytes = reinterpret_cast<const char*>(request + 6);
    wanted.assign(bytes, strnlen(bytes, request[0] - kDetailsRequestLength));
  }
  const ContactEntry* contact = wanted.empty() ? SnapshotAt(Read16(request + 3)) : SnapshotFindByHandle(wanted.c_str());
  if (contact == nullptr) return;
  // A log-out while Skype answers releases the snapshot: keep copies.
  const std::string handle = contact->handle;
  const uint8_t status = contact->status;
  UserProfile& profile = Profile();
  std::memcpy(profile.handle, handle.data(), std::min(handle.size(), sizeof profile.handle - 1));

  for (const char* property : {"RUDIR_HOME", "RUDIR_OFFICE", "RUDIR_MOBILE", "BIRTHDAY", "SEX", "LANGUAGE", "CITY",
                               "PROVINCE", "COUNTRY"})
    QueryProfile(handle, property);
  // Only Skype 2 and later are asked for a time zone; otherwise PlacePage uses the city.
  if (VersionAtLeastTwo()) QueryProfile(handle, "TIMEZONE");

  std::memcpy(reply + 6, handle.data(), std::min(handle.size(), kMaxShownHandle));
  std::memcpy(reply + 38, profile.language, 10);
  std::memcpy(reply + 48, profile.birthday, 4);
  reply[52] = profile.sex;
  reply[53] = status;
  SendMessage(handset, reply, sizeof reply);
}

void NumbersPage(uint8_t handset, const uint8_t* request) {
  // Skype is not asked here: the page shows the numbers left by the last profile page, packed at
  // 6, 16 and 26.
  const UserProfile& profile = Profile();
  uint8_t reply[36] = {};
  StartDetailsReply(reply, sizeof reply, request);
  PackDigits(profile.rudirHome, reply + 6, kPhoneNibbles);
  PackDigits(profile.rudirOffice, reply + 16, kPhoneNibbles);
  PackDigits(profile.rudirMobile, reply + 26, kPhoneNibbles);
  SendMessage(handset, reply, sizeof reply);
}

void PlacePage(uint8_t handset, const uint8_t* request) {
  // Also reads the profile as the profile page left it: the place text at 6 to 45, then the hour
  // and minute.
  const UserProfile& profile = Profile();
  uint8_t reply[48] = {};
  StartDetailsReply(reply, sizeof reply, request);
  PlaceText(profile, reply + 6);
  // Older Skype versions give no time zone: the city's zone stands in.
  const HandsetClock clock = VersionAtLeastTwo() ? LocalTimeForOffset(profile.timeZone) : LocalTimeForCity(profile.city);
  reply[46] = clock.hour;
  reply[47] = clock.minute;
  SendMessage(handset, reply, sizeof reply);
}

// [10][0x9A]['I'][index][id][action][result], without details.
void SendVoicemailResult(uint8_t handset, const uint8_t* request, uint8_t result) {
  uint8_t bytes[8];
  std::memcpy(bytes, request + 3, 7);
  bytes[7] = result;
  SendFeature(handset, fcVoicemail, bytes, sizeof bytes);
}

}  // namespace

uint8_t DigitCode(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c == '#') return 0xB;
  if (c == '*') return 0xC;
  return kDigitFiller;
}

// The text pointer moves only while text remains, so the rest are fillers, and text longer than
// nibbles is cut. Example: "12" with 4 nibbles gives 0x12 0xAA.
void PackDigits(const char* text, uint8_t* destination, size_t nibbles) {
  for (size_t position = 0; position < nibbles; ++position) {
    uint8_t code = kDigitFiller;
    if (text != nullptr && *text != 0) code = DigitCode(*text++);
    uint8_t& byte = destination[position / 2];
    // An even position writes the whole byte, so the destination's earlier contents do not matter.
    if (position % 2 == 0) byte = static_cast<uint8_t>(code << 4);
    else byte = static_cast<uint8_t>(byte | code);
  }
}

// Example: city "Paris", province "Ile", country "FR": used 6 after the comma, room 34,
// provinceRoom 16, p 3 and then 4 with the comma, giving "Paris,Ile,FR" and zeros.
void PlaceText(const UserProfile& profile, uint8_t out[kPlaceTextBytes]) {
  std::memset(out, 0, kPlaceTextBytes);
  const size_t cityLength = FieldLength(profile.city, sizeof profile.city - 1);
  const size_t provinceLength = FieldLength(profile.province, sizeof profile.province - 1);
  const bool hasCountry = profile.country[0] != 0;
  size_t used = cityLength;
  std::memcpy(out, profile.city, cityLength);
  if (used > 0 && (provinceLength > 0 || hasCountry)) out[used++] = ',';
  const size_t room = kPlaceTextBytes - used;
  // The province gets under half the room left, so the country keeps at least the other half.
  const size_t provinceRoom = (room - 1) / 2;
  size_t p = std::min(provinceLength, provinceRoom);
  std::memcpy(out + used, profile.province, p);
  if (p > 0 && hasCountry) out[used + p++] = ',';
  // The country field's bytes: its text, then its zeros.
  const size_t countryRoom = std::min<size_t>(room - p, sizeof profile.country - 1);
  std::memcpy(out + used + p, profile.country, countryRoom);
}

// Layout: [n+21][0x9A][code][index 2][count 2][name 14][handle n][status]. A handle "bob" gives 25
// bytes, length byte 24, status at 24.
size_t BuildListEntry(uint8_t code, uint16_t index, uint16_t count, const ContactEntry& entry,
                      uint8_t out[kListEntryMaxBytes]) {
  const size_t n = std::min(entry.handle.size(), kMaxShownHandle);
  const size_t size = n + 22;
  std::memset(out, 0, size);
  out[0] = static_cast<uint8_t>(n + 21);
  out[1] = kFeatureMarker;
  out[2] = code;
  Put16(out + 3, index);
  Put16(out + 5, count);
  const char* name = entry.displayName[0] != 0 ? entry.displayName : entry.fullName;
  std::memcpy(out + 7, name, FieldLength(name, kListNameBytes));
  std::memcpy(out + 21, entry.handle.data(), n);
  out[21 + n] = entry.status;
  return size;
}

size_t BuildVoicemailEntry(uint16_t index, uint16_t count, const VoicemailEntry& entry,
                           uint8_t out[kVoicemailEntryMaxBytes]) {
  // A non-empty partner name is shown; otherwise the partner handle, if there is one; otherwise
  // nothing.
  const std::string* shown = entry.partnerName && !entry.partnerName->empty() ? &*entry.partnerName
                             : entry.partnerHandle                            ? &*entry.partnerHandle
                                                                              : nullptr;
  const size_t n = shown != nullptr ? std::min(shown->size(), kMaxShownHandle) : 0;
  // A 3-byte name gives 15 bytes, length byte 14.
  const size_t size = n + 12;
  std::memset(out, 0, size);
  out[0] = static_cast<uint8_t>(n + 11);
  out[1] = kFeatureMarker;
  out[2] = fcVoicemailList;
  Put16(out + 3, index);
  Put16(out + 5, count);
  const auto id = static_cast<uint32_t>(entry.id);
  // The id goes out big-endian as its 32-bit pattern: 0x01020304 becomes 01 02 03 04.
  for (int i = 0; i < 4; ++i) out[7 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
  out[11] = entry.unplayed;
  if (n > 0) std::memcpy(out + 12, shown->data(), n);
  return size;
}

bool OpensContactList(const uint8_t* request) { return Read16(request + 3) == 0 && request[5] == 0; }

bool AsksProfilePage(const uint8_t* request) { return request[5] == dpProfile; }

void ContactListPage(uint8_t handset, const uint8_t* request) {
  const uint16_t start = Read16(request + 3);
  const uint8_t countByte = request[5];
  if (OpensContactList(request)) RefreshSnapshot();
  const unsigned wanted = countByte != 0 ? countByte : kDefaultPageEntries;
  uint16_t total = 0;
  const ContactEntry* entry = SnapshotAt(start, &total);
  // Only a request with count 0 gets the empty-list message; with an explicit count, the loop
  // sends whatever SnapshotAt yields.
  if (total == 0 && countByte == 0) {
    SendEmptyList(handset, fcContactList);
    return;
  }
  // Nothing waits in here, so the snapshot's links stay valid.
  for (unsigned i = 0; i < wanted && entry != nullptr; ++i) {
    const unsigned index = start + i;
    SendEntry(handset, fcContactList, static_cast<uint16_t>(index), total, *entry);
    // The loop stops at index total - 1 whatever the links say: total 5, start 4, count 2 sends
    // entry 4 alone.
    if (index + 1 >= total) break;
    entry = entry->next;
  }
}

void VoicemailListPage(uint8_t handset, const uint8_t* request) {
  const uint16_t start = Read16(request + 3);
  const uint8_t countByte = request[5];
  const unsigned wanted = countByte != 0 ? countByte : kDefaultPageEntries;
  const uint16_t total = Voicemails().count;
  // Unlike the contact list, an empty voicemail list is reported whatever the count byte, and the
  // list is not refreshed first.
  if (total == 0) {
    SendEmptyList(handset, fcVoicemailList);
    return;
  }
  const VoicemailEntry* entry = VoicemailAt(start);
  for (unsigned i = 0; i < wanted && entry != nullptr; ++i) {
    const unsigned index = start + i;
    uint8_t message[kVoicemailEntryMaxBytes];
    SendMessage(handset, message, BuildVoicemailEntry(static_cast<uint16_t>(index), total, *entry, message));
    if (index + 1 >= total) break;
    entry = entry->next;
  }
}

void KeypadSearch(uint8_t handset, const uint8_t* request) {
  const uint8_t key = request[3];
  uint8_t letter = request[4];
  const uint8_t noMatch[2] = {kNoMatch, kNoMatch};
  if (key < '2' || key > '9') {
    SendFeature(handset, fcContactSearch, noMatch, sizeof noMatch);
    return;
  }
  const char* letters = KeypadLetters[key - '2'];
  const size_t k = std::strlen(letters);
  if (letter >= 'A' && letter <= 'Z') letter = static_cast<uint8_t>(letter - 'A' + 'a');
  // The letters after the one shown, wrapping, or all from the first.
  size_t first = 0;
  size_t tries = k;
  // Example: key '2' with letter 'b' gives first 2 and tries 2, so 'c' is tried and then 'a'. A
  // letter not on the key tries 'a', 'b' and 'c'.
  for (size_t i = 0; i < k; ++i)
    if (static_cast<uint8_t>(letters[i]) == letter) {
      first = i + 1;
      tries = k - 1;
    }
  for (size_t t = 0; t < tries; ++t) {
    uint16_t index = kNotFound;
    uint16_t count = 0;
    const ContactEntry* match = SnapshotFindByInitial(static_cast<uint8_t>(letters[(first + t) % k]), &index, &count);
    if (match == nullptr) continue;
    // The match, then the one after it (before it, for the last), then the one before.
    SendEntry(handset, fcContactSearch, index, count, *match);
    const ContactEntry* before = index > 0 ? match->prev : nullptr;
    // For the last entry (index + 1 reaching count, or no next link), only the entry before
    // follows, if there is one. With count 10, index 0 and a next link, entries 0 and 1 are sent.
    if (index + 1 >= count || match->next == nullptr) {
      if (before != nullptr) SendEntry(handset, fcContactSearch, static_cast<uint16_t>(index - 1), count, *before);
      return;
    }
    SendEntry(handset, fcContactSearch, static_cast<uint16_t>(index + 1), count, *match->next);
    if (before != nullptr) SendEntry(handset, fcContactSearch, static_cast<uint16_t>(index - 1), count, *before);
    return;
  }
  SendFeature(handset, fcContactSearch, noMatch, sizeof noMatch);
}

void UserDetailsPage(uint8_t handset, const uint8_t* request) {
  switch (request[5]) {
    case dpProfile:
      ProfilePage(handset, request);
      break;
    case dpNumbers:
      NumbersPage(handset, request);
      break;
    case dpPlace:
      PlacePage(handset, request);
      break;
    default:
      break;
  }
}

void VoicemailAction(uint8_t handset, const uint8_t* request) {
  // Bytes 3 and 4 hold the index, 5 to 8 the id big-endian, and 9 the action.
  const uint16_t index = Read16(request + 3);
  const auto id = static_cast<int32_t>(Read32(request + 5));
  const uint8_t action = request[9];
  switch (action) {
    case vaDetails:
    case vaDetailsToo:
      SendVoicemailDetails(handset, VoicemailFind(id), index, id, action);
      break;
    case vaDelete: {
      char command[48];
      std::snprintf(command, sizeof command, "ALTER VOICEMAIL %ld DELETE", static_cast<long>(id));
      // Result 0 goes back without checking SkypeSend's return and without waiting for Skype's
      // answer.
      SkypeSend(command);
      SendVoicemailResult(handset, request, 0);
      break;
    }
    case vaClearHistory:
      SkypeSend("CLEAR VOICEMAILHISTORY");
      SendVoicemailResult(handset, request, 0);
      break;
    default:
      break;
  }
}
