// The binding to the base-station library and the audio device finder,
// both loaded at run time and bound by name, and the thin wrappers through
// which the program sends primitives to the handsets.
#pragma once

#include <cstdint>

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

// The eleven callbacks the library reports through, in slot order.
struct EniCallbacks {
  void (*alertReq)(uint8_t handset);
  void (*setupReq)(uint8_t handset, const uint8_t* data);
  void (*setupRes)(uint8_t handset);
  void (*infoReq)(uint8_t handset, uint8_t infoType, const uint8_t* data);
  void (*infoRes)(uint8_t handset, uint8_t infoType, const uint8_t* data);
  void (*connectRes)(uint8_t handset);
  void (*releaseReq)(uint8_t handset, uint8_t cause);
  void (*releaseRes)(uint8_t handset);
  void (*ready)();
  void (*tick)();
  void (*timerExpiry)(uint8_t id);
};

// The sixteen entry points of the base-station library, in lookup order.
struct BaseBinding {
  int (*init)(const EniCallbacks* callbacks);
  void (*alertCfm)(uint8_t handset);
  void (*setupCfm)(uint8_t handset);
  void (*setupInd)(uint8_t handset, const uint8_t* data);
  void (*connectInd)(uint8_t handset);
  void (*infoCfm)(uint8_t handset, uint8_t infoType, const uint8_t* data);
  void (*infoInd)(uint8_t handset, uint8_t infoType, const uint8_t* data);
  void (*releaseCfm)(uint8_t handset);
  void (*releaseInd)(uint8_t handset, uint8_t cause);
  void (*codec)();
  void (*audio)();
  void (*antenna)();
  uint32_t (*time)();
  uint8_t (*timer)(uint8_t id, uint16_t count);
  uint32_t (*random)();
  void (*facility)();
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
