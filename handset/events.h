// The handlers of the eleven callbacks through which the base-station
// library reports what the handsets do, and its tick and timer expiries.
#pragma once

#include <cstdint>

#include "handset/binding.h"

// The table handed to ENI_Init.
const EniCallbacks& HandsetCallbacks();

// The ring request to every handset.
void RingAllHandsets();

// Tells Skype to stop the voicemail a handset is hearing, if one plays.
void StopVoicemailPlayback();

void OnAlertReq(uint8_t handset);
void OnSetupReq(uint8_t handset, const uint8_t* data);
void OnSetupRes(uint8_t handset);
void OnInfoReq(uint8_t handset, uint8_t infoType, const uint8_t* data);
void OnInfoRes(uint8_t handset, uint8_t infoType, const uint8_t* data);
void OnConnectRes(uint8_t handset);
void OnReleaseReq(uint8_t handset, uint8_t cause);
void OnReleaseRes(uint8_t handset);
void OnReady();
void OnTick();
void OnTimerExpiry(uint8_t id);
