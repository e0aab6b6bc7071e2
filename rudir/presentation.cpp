/*
 * Chooses Skype's audio input and output for the base station, works out the status text and tray
 * icon from the phone state, and keeps the caller of the ringing call for the shell. Everything
 * shown goes through the installed ShellView; with none installed, results are computed but
 * dropped. The bridge notes callers per call with NoteCallerNumber and NoteCallerName.
 * RefreshRingingCall, run each tick, tells the view only when the ringing call or its caller text
 * changes.
 */
#include "rudir/presentation.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "handset/binding.h"
#include "rudir/rudir.h"
#include "skype/transport.h"

namespace {

constexpr const char* kBaseDeviceName = "Korvale KT6100";
constexpr const char* kGenericDeviceName = "USB Audio Device";
constexpr int kIconImages = 4;
constexpr size_t kDeviceNameBytes = 510;
constexpr size_t kCommandBytes = 255;
constexpr size_t kMaxCallerBytes = 128;

// notedCall, number and name are what the bridge noted; shownCall and shownCaller are what the
// view last got, so a repeat is not sent again.
struct RingingCall {
  int32_t notedCall = 0;  // the call whose caller was noted last
  std::string number;
  std::string name;
  int32_t shownCall = 0;  // what the view was told last
  std::string shownCaller;
};

struct PresentationModule {
  ShellView* view = nullptr;
  uint8_t flavour = 0;
  RingingCall ringing;
};

PresentationModule g;

// At most kMaxCallerBytes, not ending in half a UTF-8 character.
std::string CallerText(std::string_view text) {
  // Example of a cut: a three-byte character at bytes 126 to 128 leaves its lead and one
  // continuation byte after substr. The loop drops the continuation and the next line drops the
  // lead, giving 126 bytes.
  if (text.size() > kMaxCallerBytes) {
    text = text.substr(0, kMaxCallerBytes);
    while (!text.empty() && (static_cast<uint8_t>(text.back()) & 0xC0) == 0x80) text.remove_suffix(1);
    if (!text.empty() && static_cast<uint8_t>(text.back()) >= 0xC0) text.remove_suffix(1);
  }
  return std::string(text);
}

RingingCall& Noted(int32_t call) {
  RingingCall& r = g.ringing;
  // A note for another call first discards the previous call's number and name, so one call's
  // caller never shows for the next.
  if (r.notedCall != call) {
    r.notedCall = call;
    r.number.clear();
    r.name.clear();
  }
  return r;
}

void SendNamed(const char* format, const char* name) {
  char command[128];
  // snprintf cuts an over-long command to fit the 128-byte buffer and keeps it terminated.
  std::snprintf(command, sizeof command, format, name);
  SkypeSend(command);
}

// "SET AUDIO_IN " and the like, followed by a device name from the finder.
void SendWithDevice(const char* prefix, const char16_t* name) {
  // Zero-filled, so the byte that WideToUtf8 always leaves free ends the command text; the name
  // may use whatever the prefix leaves of the 255 bytes.
  char command[kCommandBytes] = {};
  const size_t prefixLength = std::strlen(prefix);
  std::memcpy(command, prefix, prefixLength);
  WideToUtf8(name, kDeviceNameBytes / 2, command + prefixLength, kCommandBytes - prefixLength);
  SkypeSend(command);
}

}  // namespace

void SetShellView(ShellView* view) { g.view = view; }
void SetSystemFlavour(uint8_t flavour) { g.flavour = flavour; }
uint8_t SystemFlavour() { return g.flavour; }

void ApplyAudioDevices() {
  // Flavour 0 names the device directly; 1 looks it up and falls back to the generic name if the
  // search fails; any other value sends nothing.
  if (g.flavour == 0) {
    SendNamed("SET AUDIO_IN %s", kBaseDeviceName);
    SendNamed("SET AUDIO_OUT %s", kBaseDeviceName);
  } else if (g.flavour == 1) {
    char16_t in[kDeviceNameBytes / 2] = {};
    char16_t out[kDeviceNameBytes / 2] = {};
    if (!FindAudioDevice(in, kDeviceNameBytes, out, kDeviceNameBytes)) {
      SendNamed("SET AUDIO_IN %s", kGenericDeviceName);
      SendNamed("SET AUDIO_OUT %s", kGenericDeviceName);
      return;
    }
    SendWithDevice("SET AUDIO_IN ", in);
    SendWithDevice("SET AUDIO_OUT ", out);
  }
}

const char* StatusText() {
  // Checked in this order, so a missing base is reported even when Skype has also refused access
  // or is logged out.
  if (Rudir().baseConnected == 0) return "KT6100 Base not connected";
  if (SkypeLink().attachStatus == asRefused) return "Access to SKYPE is rejected";
  if (Rudir().skypeLink == slNotAttached) return "SKYPE not logged in";
  return "KT6100 connected";
}

void RefreshStatusText() {
  if (g.view != nullptr) g.view->ShowStatusText(StatusText());
}

void SetIconImage(int index) {
  if (index < 0 || index >= kIconImages) return;
  if (g.view != nullptr) g.view->ShowTrayIcon(index);
}

// Images 0 and 1 are the connected ones, 2 and 3 the disconnected: flavour 1 with no base gives 1
// + 2 = 3.
void ShowBaseIcon() { SetIconImage(g.flavour + (Rudir().baseConnected != 0 ? 0 : 2)); }

void ShowConnectBaseDialog(bool visible) {
  if (g.view != nullptr) g.view->ShowConnectBaseDialog(visible);
}

char* WideToUtf8(const char16_t* wide, size_t units, char* dest, size_t budget) {
  size_t written = 0;
  for (size_t i = 0; i < units && wide[i] != 0; ++i) {
    const uint32_t c = wide[i];
    const size_t need = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    // The +1 keeps the terminator byte free: with budget 4, a first 'é' needs 2 and fits (0+2+1 ≤
    // 4), while a second would reach 5 and ends the loop.
    if (written + need + 1 > budget) break;
    auto* out = reinterpret_cast<unsigned char*>(dest + written);
    if (need == 1) {
      out[0] = static_cast<unsigned char>(c);
    } else if (need == 2) {
      out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    written += need;
  }
  return dest + written;
}

void NoteCallerNumber(int32_t call, std::string_view number) { Noted(call).number = CallerText(number); }

void NoteCallerName(int32_t call, std::string_view name) { Noted(call).name = CallerText(name); }

void RefreshRingingCall() {
  const RudirState& s = Rudir();
  RingingCall& r = g.ringing;
  // A call rings only while offered or alerting, with a known id and no handset still engaged from
  // the call before.
  const bool rings = (s.callState == csOffered || s.callState == csAlerting) && s.callId != 0 && s.engagedHandset == 0;
  const int32_t call = rings ? s.callId : 0;
  std::string caller;
  // The name wins over the number, and only when the note is for this very call; otherwise the
  // caller stays empty.
  if (call != 0 && call == r.notedCall) caller = !r.name.empty() ? r.name : r.number;
  // If nothing changed since the last report, the view is not told again; after ringing stops it
  // gets call 0 and an empty caller once.
  if (call == r.shownCall && caller == r.shownCaller) return;
  r.shownCall = call;
  r.shownCaller = std::move(caller);
  if (g.view != nullptr) g.view->ShowRingingCall(r.shownCall, r.shownCaller.c_str());
}

void ResetRingingCall() { g.ringing = RingingCall{}; }
