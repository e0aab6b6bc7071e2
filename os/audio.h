// Sound devices for capture and playback, by name.
#pragma once

#include <string>
#include <vector>

namespace os {

class Audio {
 public:
  virtual ~Audio() = default;

  // Names of the capture (wave input) and playback (wave output) devices,
  // in the system's order, as UTF-16 texts.
  virtual std::vector<std::u16string> CaptureDevices() = 0;
  virtual std::vector<std::u16string> PlaybackDevices() = 0;
};

}  // namespace os
