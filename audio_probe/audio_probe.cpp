#include "audio_probe/audio_probe.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "os/audio.h"
#include "os/platform.h"

namespace {

// The name as the device reports it: up to its first zero unit.
std::u16string_view NameOf(const std::u16string& device) {
  const std::u16string_view name(device);
  return name.substr(0, name.find(u'\0'));
}

const std::u16string* FirstUsb(const std::vector<std::u16string>& devices) {
  for (const std::u16string& device : devices)
    if (NameOf(device).find(u"USB") != std::u16string_view::npos) return &device;
  return nullptr;
}

// Whole code units, the terminator included, never into the buffer's last
// two bytes. Byte copies: the caller's buffer need not be aligned.
void CopyName(std::u16string_view name, char16_t* buffer, uint32_t size) {
  if (buffer == nullptr || size < 4) return;
  const size_t room = (size - 2) / sizeof(char16_t);
  const size_t units = name.size() + 1 <= room ? name.size() + 1 : room;
  auto* bytes = reinterpret_cast<unsigned char*>(buffer);
  const size_t fromName = units <= name.size() ? units : name.size();
  std::memcpy(bytes, name.data(), fromName * sizeof(char16_t));
  if (units > fromName) {
    const char16_t zero = 0;
    std::memcpy(bytes + fromName * sizeof(char16_t), &zero, sizeof zero);
  }
}

bool Search(const std::vector<std::u16string>& devices, char16_t* buffer, uint32_t size) {
  const std::u16string* device = FirstUsb(devices);
  if (device == nullptr) return false;
  CopyName(NameOf(*device), buffer, size);
  return true;
}

}  // namespace

extern "C" AUDIO_PROBE_API int GetAudioDevice(char16_t* inName, uint32_t inSize, char16_t* outName,
                                              uint32_t outSize) {
  // Nothing may escape across the C boundary; a host without an audio
  // service simply has no device.
  try {
    if (!os::Installed() || os::Current().audio == nullptr) return 0;
    os::Audio& audio = os::audio();
    const std::vector<std::u16string> inputs = audio.CaptureDevices();
    const std::vector<std::u16string> outputs = audio.PlaybackDevices();
    if (inputs.empty() || outputs.empty()) return 0;
    const bool input = Search(inputs, inName, inSize);
    const bool output = Search(outputs, outName, outSize);
    return input && output ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
