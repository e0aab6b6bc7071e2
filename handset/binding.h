// The binding to the base-station library and the audio device finder,
// both loaded at run time and bound by name, and the thin wrappers through
// which the program sends primitives to the handsets.
#pragma once

#include <cstdint>

#include "eni_base/eni_base.h"

// Handset-link timers, counted in 100 ms by the library.
enum HandsetTimer : uint8_t {
  tmSettle = 3,
  tmWaitingReminder = 5,
  tmDialTimeout = 6,
  tmRingRepeat = 7,
  tmOfferNext = 8,
  tmBaseCheck = 10,
  tmIdleRefreshSoon = 11,
  tmAudioRoute = 12,
  tmIdleRefresh = 13,
};

inline constexpr uint8_t kAllHandsets = 255;

// The eleven callbacks (EniCallbackTable) and the entry points keep the
// library's own C types.
using EniCallbacks = EniCallbackTable;

// The sixteen entry points of the base-station library, in lookup order.
struct BaseBinding {
  decltype(&ENI_Init) init;
  decltype(&ENI_ALERT_cfm) alertCfm;
  decltype(&ENI_SETUP_cfm) setupCfm;
  decltype(&ENI_SETUP_ind) setupInd;
  decltype(&ENI_CONNECT_ind) connectInd;
  decltype(&ENI_INFO_cfm) infoCfm;
  decltype(&ENI_INFO_ind) infoInd;
  decltype(&ENI_RELEASE_cfm) releaseCfm;
  decltype(&ENI_RELEASE_ind) releaseInd;
  decltype(&ENI_Codec) codec;
  decltype(&ENI_Audio) audio;
  decltype(&ENI_Antenna) antenna;
  decltype(&ENI_Time) time;
  decltype(&ENI_Timer) timer;
  decltype(&ENI_Random) random;
  decltype(&ENI_Facility) facility;
};

// The bound entry points; all null until a binding succeeded.
BaseBinding& BoundBase();

// Loads "eni_base" from the program's directory, binds all sixteen entry
// points (a missing one fails the binding) and initialises the library with
// the handlers' callback table. True when a base station was found.
bool BindBaseLibrary();

// Loads "audio_probe" and binds GetAudioDevice.
bool BindAudioProbe();

// GetAudioDevice: UTF-16 names of the station's capture and playback
// devices into the two buffers (sizes in bytes). False when none was found
// or the finder is not bound.
bool FindAudioDevice(char16_t* inName, uint32_t inSize, char16_t* outName, uint32_t outSize);

// A payload block: [n][n bytes]. The wrappers that take one release it.
uint8_t* AllocPayload(uint16_t size);
void FreePayload(uint8_t* block);

void AlertConfirm(uint8_t handset);
void SetupConfirm(uint8_t handset);
void SetupIndication(uint8_t handset, uint8_t* payload);
void ConnectIndication(uint8_t handset);
void InfoConfirm(uint8_t handset, uint8_t infoType, uint8_t* payload);
void InfoIndication(uint8_t handset, uint8_t infoType, uint8_t* payload);
void ReleaseConfirm(uint8_t handset);
void ReleaseIndication(uint8_t handset, uint8_t cause);

// ENI_Timer: count in 100 ms, 0 cancels, a running id restarts.
void StartHandsetTimer(uint8_t id, uint16_t tenths);

// Fresh state for the whole module (nothing bound).
void ResetHandsetBinding();
