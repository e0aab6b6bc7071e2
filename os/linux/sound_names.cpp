/*
 * Turns a device's human-readable name into an ALSA PCM name by scanning ALSA's PCM hints.
 * Descriptions are matched case-insensitively; a whole-first-line match beats a match anywhere in
 * the description, and among equals the PCM kind with the better Rank wins.
 */
#include "os/sound_names.h"

#include <alsa/asoundlib.h>

#include <QString>
#include <cstdlib>
#include <memory>

namespace os {
namespace {

std::string HintField(const void* hint, const char* id) {
  // The hint string is malloc'd and owned by the caller; a field that is absent comes back null
  // and gives an empty string.
  std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(hint, id), &std::free);
  return value ? std::string(value.get()) : std::string();
}

// Names compare in lower case, whatever their script.
QString Lower(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower();
}

// Swallows ALSA's error messages while the hints are listed.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Lower is better: the plug device converts whatever rate and format
// the caller wants.
int Rank(const std::string& pcm) {
  // A prefix test: "plughw:CARD=X,DEV=0" ranks 0, "hw:CARD=X" ranks 4, and any other PCM ranks 5.
  constexpr const char* kOrder[] = {"plughw:", "sysdefault:", "default:", "front:", "hw:"};
  for (int i = 0; i < 5; ++i)
    if (pcm.rfind(kOrder[i], 0) == 0) return i;
  return 5;
}

}  // namespace

std::string AlsaPcmFor(std::string_view name, bool capture) {
  if (name.empty()) return {};
  const QString wanted = Lower(name);
  void** hints = nullptr;
  const snd_lib_error_handler_t previous = snd_lib_error;
  snd_lib_error_set_handler(&Quiet);
  const int listed = snd_device_name_hint(-1, "pcm", &hints);
  // The previous handler is put back straight away, so later ALSA errors reach it again.
  snd_lib_error_set_handler(previous);
  if (listed != 0 || hints == nullptr) return {};
  // A hint with no IOID serves both directions; only those marked for the other direction are
  // skipped.
  const std::string excluded = capture ? "Output" : "Input";
  std::string best;
  int bestRank = 99;
  bool bestExact = false;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    if (HintField(*hint, "IOID") == excluded) continue;
    const std::string pcm = HintField(*hint, "NAME");
    const QString description = Lower(HintField(*hint, "DESC"));
    if (pcm.empty() || description.isEmpty()) continue;
    const bool exact = description.section(QLatin1Char('\n'), 0, 0) == wanted;
    if (!exact && !description.contains(wanted)) continue;
    const int rank = Rank(pcm);
    // An exact match beats any partial one; otherwise a lower rank wins and the first one seen
    // keeps a tie, so an exact "hw:" (4) beats a partial "plughw:" (0).
    if ((exact && !bestExact) || (exact == bestExact && rank < bestRank)) {
      best = pcm;
      bestRank = rank;
      bestExact = exact;
    }
  }
  snd_device_name_free_hint(hints);
  return best;
}

}  // namespace os
