// What a handset browses a few entries at a time: the contact list, the
// voicemail list, a keypad-letter search and a contact's three details
// pages; and the voicemail actions it asks for.
#pragma once

#include <cstddef>
#include <cstdint>

struct ContactEntry;
struct UserProfile;
struct VoicemailEntry;

// The letters on the keys '2' to '9', indexed by key - '2'.
inline constexpr size_t kKeypadKeys = 8;
extern const char KeypadLetters[kKeypadKeys][6];

// The 4-bit code of a dial character ('0'-'9', '#' 0xB, '*' 0xC); any
// other character packs as the filler 0xA.
inline constexpr uint8_t kDigitFiller = 0xA;
uint8_t DigitCode(char c);

// Packs `text` two characters a byte, high half first, into nibbles / 2
// bytes; the nibbles after the text's end are fillers.
void PackDigits(const char* text, uint8_t* destination, size_t nibbles);

// City, province and country joined into 40 bytes, zero-filled.
inline constexpr size_t kPlaceTextBytes = 40;
void PlaceText(const UserProfile& profile, uint8_t out[kPlaceTextBytes]);

// The longest entry messages, length byte included.
inline constexpr size_t kListEntryMaxBytes = 21 + 32 + 1;
inline constexpr size_t kVoicemailEntryMaxBytes = 12 + 32;

// A list entry message ('L' or 'N') for a snapshot entry at `index` of
// `count`; returns its size (length byte included).
size_t BuildListEntry(uint8_t code, uint16_t index, uint16_t count, const ContactEntry& entry,
                      uint8_t out[kListEntryMaxBytes]);
// A voicemail entry message ('H').
size_t BuildVoicemailEntry(uint16_t index, uint16_t count, const VoicemailEntry& entry,
                           uint8_t out[kVoicemailEntryMaxBytes]);

// The feature requests, each given the whole payload [n][0x9A][code]...;
// the caller has checked that n covers the fixed part of the format.
// 'L' [start hi][start lo][count]: a page of the contact snapshot,
// refreshed first when the handset opens the list (start 0, count 0).
void ContactListPage(uint8_t handset, const uint8_t* request);
// 'H' [start hi][start lo][count]: a page of the voicemail list.
void VoicemailListPage(uint8_t handset, const uint8_t* request);
// 'N' [key][letter]: the first contact under the key's next letter.
void KeypadSearch(uint8_t handset, const uint8_t* request);
// 'M' [index hi][index lo][page][handle...]: a contact's details page.
void UserDetailsPage(uint8_t handset, const uint8_t* request);
// The two of them that wait for Skype: opening the contact list (start 0,
// count 0) and a contact's first details page.
bool OpensContactList(const uint8_t* request);
bool AsksProfilePage(const uint8_t* request);
// 'I' [index hi][index lo][id, 4 bytes][action]: details, delete, clear.
void VoicemailAction(uint8_t handset, const uint8_t* request);

// The shortest payload length (n) of each request above.
inline constexpr uint8_t kListRequestLength = 5;
inline constexpr uint8_t kSearchRequestLength = 4;
inline constexpr uint8_t kDetailsRequestLength = 5;
inline constexpr uint8_t kVoicemailRequestLength = 9;
