// What the handsets ask for besides the call primitives: the characters the
// user keyed (info type '5') and feature requests (info type 'C').
#pragma once

#include <cstdint>

inline constexpr uint8_t kInfoKeypad = '5';
inline constexpr uint8_t kInfoFeature = 'C';
inline constexpr uint8_t kFeatureMarker = 0x9A;

enum FeatureCode : uint8_t {
  fcCallerIdentity = 0x00,
  fcNotAvailable = 0x01,
  fcReadSetting = '@',
  fcWriteSetting = 'A',
  fcReadStatus = 'B',
  fcSetStatus = 'C',
  fcVersion = 'D',
  fcVoicemailList = 'H',
  fcVoicemail = 'I',
  fcContactList = 'L',
  fcContactDetails = 'M',
  fcContactSearch = 'N',
  fcIdleDisplay = 'O',
  fcStatusPoll = 'P',
  fcCallStatus = 'Q',
  fcEndCall = 'p',
};

inline constexpr uint8_t kRecallKey = 0x15;

// Payloads are [n][n bytes], untrusted: nothing past byte n is read.
// Keys of the handset that hears a voicemail go to the mailbox playing it.
void HandleKeypadInfo(uint8_t handset, const uint8_t* payload);
void HandleFeatureRequest(uint8_t handset, const uint8_t* payload);

bool IsDialChar(uint8_t c);

// The call status pair, to every handset.
void SendCallStatus(uint8_t first, uint8_t second);

// The not-available reply to a request.
void SendNotAvailable(uint8_t handset);

// The status byte the handsets show for the user.
uint8_t ReportedStatus();

struct VoicemailEntry;

// The voicemail detail message [n][0x9A]['I'][index][id][action][result]
// and, for an entry, its local time, duration and partner's handle.
void SendVoicemailDetails(uint8_t handset, const VoicemailEntry* entry, uint16_t index, int32_t id,
                          uint8_t action);

// A feature message [n][0x9A][code][bytes...] to one handset (or 255).
void SendFeature(uint8_t handset, uint8_t code, const uint8_t* bytes, uint8_t count);
