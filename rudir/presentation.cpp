#include "rudir/presentation.h"

#include <cstdio>
#include <cstring>

#include "handset/binding.h"
#include "rudir/rudir.h"
#include "skype/transport.h"

namespace {

constexpr const char* kBaseDeviceName = "Korvale KT6100";
constexpr const char* kGenericDeviceName = "USB Audio Device";
constexpr int kIconImages = 4;
constexpr size_t kDeviceNameBytes = 510;
constexpr size_t kCommandBytes = 255;

struct PresentationModule {
  ShellView* view = nullptr;
  uint8_t flavour = 0;
};

PresentationModule g;

void SendNamed(const char* format, const char* name) {
  char command[128];
  std::snprintf(command, sizeof command, format, name);
  SkypeSend(command);
}

// "SET AUDIO_IN " and the like, followed by a device name from the finder.
void SendWithDevice(const char* prefix, const char16_t* name) {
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

void ShowBaseIcon() { SetIconImage(g.flavour + (Rudir().baseConnected != 0 ? 0 : 2)); }

void ShowConnectBaseDialog(bool visible) {
  if (g.view != nullptr) g.view->ShowConnectBaseDialog(visible);
}

char* WideToUtf8(const char16_t* wide, size_t units, char* dest, size_t budget) {
  size_t written = 0;
  for (size_t i = 0; i < units && wide[i] != 0; ++i) {
    const uint32_t c = wide[i];
    const size_t need = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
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
