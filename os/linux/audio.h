// Sound devices on Linux: the PCM devices that ALSA's device name hints
// list, by their readable description.
//
// The name of a device is the first line of its hint's description (for a
// sound card's device "USB Audio Device, USB Audio"; for a configured
// device whatever its hint says). A device whose hint gives no direction
// serves both capture and playback; "Input" only capture, "Output" only
// playback. ALSA lists one card device several times over (hw, plughw,
// sysdefault, front, dsnoop, ...) with the same description: each name
// appears once, where it first appears. Hints without a description are
// skipped. Names are read as UTF-8; bytes that are not become U+FFFD. A
// sound configuration ALSA cannot read gives no devices, and ALSA's
// complaints about it are kept off the program's output.
#pragma once

#include <string>
#include <vector>

#include "os/audio.h"

namespace os::lnx {

// The lists are read once and kept until the sound devices change (a card
// comes or goes under `soundDir`, watched by inotify): ALSA reads its whole
// configuration for every list, which costs milliseconds on each answer of
// a call. Where the folder cannot be watched they are read every time.
class LinuxAudio final : public Audio {
 public:
  explicit LinuxAudio(std::string soundDir = "/dev/snd");
  ~LinuxAudio() override;
  LinuxAudio(const LinuxAudio&) = delete;
  LinuxAudio& operator=(const LinuxAudio&) = delete;

  std::vector<std::u16string> CaptureDevices() override;
  std::vector<std::u16string> PlaybackDevices() override;

 private:
  // Reads the lists again unless they still hold.
  void Refresh();
  // Reads the watches' notes: whether anything changed, which watch went.
  void TakeNotes();

  std::string soundDir_;
  int notes_ = -1;
  int parentWatch_ = -1;  // the folder above, for the sound folder coming
  int soundWatch_ = -1;
  bool fresh_ = false;
  std::vector<std::u16string> capture_;
  std::vector<std::u16string> playback_;
};

}  // namespace os::lnx
