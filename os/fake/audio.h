// Sound devices for tests: two lists a test fills. Plug it into
// FakePlatform::services.audio.
#pragma once

#include <string>
#include <vector>

#include "os/audio.h"

namespace os::fake {

class FakeAudio final : public Audio {
 public:
  std::vector<std::u16string> capture;
  std::vector<std::u16string> playback;

  std::vector<std::u16string> CaptureDevices() override { return capture; }
  std::vector<std::u16string> PlaybackDevices() override { return playback; }
};

}  // namespace os::fake
