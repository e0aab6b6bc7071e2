#include "os/linux/audio.h"

#include <alsa/asoundlib.h>

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace os::lnx {
namespace {

enum class Direction { kCapture, kPlayback };

// One hint field, released as ALSA asks.
std::string HintField(const void* hint, const char* id) {
  std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(hint, id), &std::free);
  return value ? std::string(value.get()) : std::string();
}

void Quiet(const char*, int, const char*, int, const char*, ...) {}

std::vector<std::u16string> Devices(Direction direction) {
  std::vector<std::u16string> names;
  void** hints = nullptr;
  // A broken sound configuration reads as no devices; ALSA's complaints
  // about it must not reach the program's output.
  const snd_lib_error_handler_t previous = snd_lib_error;
  snd_lib_error_set_handler(&Quiet);
  const int listed = snd_device_name_hint(-1, "pcm", &hints);
  snd_lib_error_set_handler(previous);
  if (listed != 0 || hints == nullptr) return names;
  const std::string_view excluded = direction == Direction::kCapture ? "Output" : "Input";
  for (void** hint = hints; *hint != nullptr; ++hint) {
    if (HintField(*hint, "IOID") == excluded) continue;
    std::string description = HintField(*hint, "DESC");
    if (const size_t newline = description.find('\n'); newline != std::string::npos) description.resize(newline);
    if (description.empty()) continue;
    std::u16string name =
        QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size())).toStdU16String();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  snd_device_name_free_hint(hints);
  return names;
}

}  // namespace

std::vector<std::u16string> LinuxAudio::CaptureDevices() { return Devices(Direction::kCapture); }

std::vector<std::u16string> LinuxAudio::PlaybackDevices() { return Devices(Direction::kPlayback); }

}  // namespace os::lnx
