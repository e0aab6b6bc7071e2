#include "os/linux/audio.h"

#include <alsa/asoundlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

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

LinuxAudio::LinuxAudio(std::string soundDir) : soundDir_(std::move(soundDir)) {
  notes_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

LinuxAudio::~LinuxAudio() {
  if (notes_ >= 0) close(notes_);
}

void LinuxAudio::TakeNotes() {
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(notes_, buffer, sizeof buffer)) > 0;) {
    fresh_ = false;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // A folder that went takes its watch with it; one that comes back in
      // its place is another folder, watched anew. Notes that were lost may
      // have said so too.
      if (e->mask & IN_Q_OVERFLOW) soundWatch_ = parentWatch_ = -1;
      if (e->mask & IN_IGNORED) {
        if (e->wd == soundWatch_) soundWatch_ = -1;
        if (e->wd == parentWatch_) parentWatch_ = -1;
      }
    }
  }
}

void LinuxAudio::Refresh() {
  if (notes_ >= 0) TakeNotes();
  if (fresh_) return;
  // Watched before reading, so that a change while reading is not missed.
  // Watching a folder that is watched already gives its watch back.
  if (notes_ >= 0) {
    const size_t slash = soundDir_.rfind('/');
    const std::string parent = slash == 0 ? "/" : soundDir_.substr(0, slash);
    if (parentWatch_ < 0)
      parentWatch_ = inotify_add_watch(notes_, parent.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    if (soundWatch_ < 0)
      soundWatch_ = inotify_add_watch(notes_, soundDir_.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF);
  }
  capture_ = Devices(Direction::kCapture);
  playback_ = Devices(Direction::kPlayback);
  // Kept only while both the folder and the one above are watched, or the
  // sound folder is not there (its coming is seen above).
  struct stat st;
  fresh_ = parentWatch_ >= 0 && (soundWatch_ >= 0 || stat(soundDir_.c_str(), &st) != 0);
}

std::vector<std::u16string> LinuxAudio::CaptureDevices() {
  Refresh();
  return capture_;
}

std::vector<std::u16string> LinuxAudio::PlaybackDevices() {
  Refresh();
  return playback_;
}

}  // namespace os::lnx
