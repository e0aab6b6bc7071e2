// The name under which the sound system itself knows a sound device that
// the audio service lists by its description: what a program that opens
// the device by name (baresip's alsa driver) needs.
#pragma once

#include <string>
#include <string_view>

namespace os {

// The ALSA PCM name of the capture or playback device whose description
// is `name` (its first line, as os::Audio lists it, or any of its lines;
// letter case aside), the plug device where there is one; empty when
// none has that name. Needs the linux backend.
std::string AlsaPcmFor(std::string_view name, bool capture);

}  // namespace os
