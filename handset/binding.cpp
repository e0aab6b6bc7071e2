/*
 * Binds the base-station library and the audio finder at run time, looking each entry point up by
 * name into one module-wide struct, and wraps each primitive so that an entry point left unbound
 * is skipped instead of called. The wrappers that take a payload free it once the library call
 * returns, so the block passes to them. ReleaseIndication also notes, per handset, that a release
 * answer is owed and on which line and call, for the release handlers to read later.
 */
#include "handset/binding.h"

#include <cstdlib>

#include "handset/events.h"
#include "handset/handset.h"
#include "os/libraries.h"
#include "os/platform.h"
#include "rudir/rudir.h"

namespace {

using GetAudioDeviceFn = int (*)(char16_t* inName, uint32_t inSize, char16_t* outName, uint32_t outSize);

// All of the module's state sits in one value, so that ResetHandsetBinding can clear it with a
// single assignment.
struct BindingModule {
  BaseBinding base{};
  GetAudioDeviceFn getAudioDevice = nullptr;
};

BindingModule g;

}  // namespace

BaseBinding& BoundBase() { return g.base; }

namespace {

template <typename Fn>
bool Bind(os::LibraryHandle library, const char* name, Fn& slot) {
  // The untyped lookup result is cast to the slot's own pointer type; the result is true only when
  // the name resolved.
  slot = reinterpret_cast<Fn>(os::libraries().Lookup(library, name));
  return slot != nullptr;
}

}  // namespace

bool BindBaseLibrary() {
  os::LibraryHandle library = os::libraries().Load("eni_base");
  if (library == nullptr) return false;
  // Entry points go into a local copy first, and the && chain stops at the first missing name, so
  // a failed binding leaves g.base untouched instead of half-filled.
  BaseBinding b{};
  // Every entry point must be there: a missing one is never called.
  const bool bound = Bind(library, "ENI_Init", b.init) && Bind(library, "ENI_ALERT_cfm", b.alertCfm) &&
                     Bind(library, "ENI_SETUP_cfm", b.setupCfm) && Bind(library, "ENI_SETUP_ind", b.setupInd) &&
                     Bind(library, "ENI_CONNECT_ind", b.connectInd) && Bind(library, "ENI_INFO_cfm", b.infoCfm) &&
                     Bind(library, "ENI_INFO_ind", b.infoInd) && Bind(library, "ENI_RELEASE_cfm", b.releaseCfm) &&
                     Bind(library, "ENI_RELEASE_ind", b.releaseInd) && Bind(library, "ENI_Codec", b.codec) &&
                     Bind(library, "ENI_Audio", b.audio) && Bind(library, "ENI_Antenna", b.antenna) &&
                     Bind(library, "ENI_Time", b.time) && Bind(library, "ENI_Timer", b.timer) &&
                     Bind(library, "ENI_Random", b.random) && Bind(library, "ENI_Facility", b.facility);
  if (!bound) return false;
  g.base = b;
  // The library copies the table and reports ready before it returns.
  return g.base.init(&HandsetCallbacks()) != 0;
}

bool BindAudioProbe() {
  os::LibraryHandle library = os::libraries().Load("audio_probe");
  if (library == nullptr) return false;
  g.getAudioDevice = reinterpret_cast<GetAudioDeviceFn>(os::libraries().Lookup(library, "GetAudioDevice"));
  return g.getAudioDevice != nullptr;
}

bool FindAudioDevice(char16_t* inName, uint32_t inSize, char16_t* outName, uint32_t outSize) {
  if (g.getAudioDevice == nullptr) return false;
  // Only the low byte of the finder's int result decides success: 0x100, for example, counts as
  // false.
  return static_cast<uint8_t>(g.getAudioDevice(inName, inSize, outName, outSize)) != 0;
}

// A zero size still asks for one byte, so even an empty payload gets a real block.
uint8_t* AllocPayload(uint16_t size) { return static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size)); }

void FreePayload(uint8_t* block) { std::free(block); }

void AlertConfirm(uint8_t handset) {
  if (g.base.alertCfm != nullptr) g.base.alertCfm(handset);
}

void SetupConfirm(uint8_t handset) {
  if (g.base.setupCfm != nullptr) g.base.setupCfm(handset);
}

void SetupIndication(uint8_t handset, uint8_t* payload) {
  if (g.base.setupInd != nullptr) g.base.setupInd(handset, payload);
  // The block is freed as soon as the library returns, so the caller must not use it after the
  // call.
  FreePayload(payload);
}

void ConnectIndication(uint8_t handset) {
  if (g.base.connectInd != nullptr) g.base.connectInd(handset);
}

void InfoConfirm(uint8_t handset, uint8_t infoType, uint8_t* payload) {
  if (g.base.infoCfm != nullptr) g.base.infoCfm(handset, infoType, payload);
  FreePayload(payload);
}

void InfoIndication(uint8_t handset, uint8_t infoType, uint8_t* payload) {
  if (g.base.infoInd != nullptr) g.base.infoInd(handset, infoType, payload);
  FreePayload(payload);
}

void ReleaseConfirm(uint8_t handset) {
  if (g.base.releaseCfm != nullptr) g.base.releaseCfm(handset);
}

void ReleaseIndication(uint8_t handset, uint8_t cause) {
  // Its answer is awaited, the ring address's too: an answer that no
  // release awaits is none.
  SetHandsetBit(Handset().releaseOwed, handset, true);
  // The count stops at 255 so that it never wraps to 0, which would read as nothing owed.
  if (Handset().releaseOwedCount[handset] < 255) ++Handset().releaseOwedCount[handset];
  // Each release restarts the answer deadline, which ExpireReleaseAnswers counts down on every
  // tick.
  Handset().releaseAnswerTicks[handset] = kReleaseAnswerTicks;
  // The line count and call id at this moment let the answer's handler tell apart a line or call
  // that began after this release.
  Handset().releaseLine[handset] = Handset().lineCount;
  Handset().releasedDuring[handset] = Rudir().callId;
  if (g.base.releaseInd != nullptr) g.base.releaseInd(handset, cause);
}

void StartHandsetTimer(uint8_t id, uint16_t tenths) {
  if (g.base.timer != nullptr) g.base.timer(id, tenths);
}

// Every entry point and the finder become null again, so each wrapper does nothing until the next
// binding.
void ResetHandsetBinding() { g = BindingModule{}; }
