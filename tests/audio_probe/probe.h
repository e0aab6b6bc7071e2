// The built audio_probe.so as the program uses it: loaded by name from the
// program's directory through the library service, GetAudioDevice bound
// by name, reading the audio service of the installed platform.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "audio_probe/audio_probe.h"
#include "os/fake/fake.h"
#include "os/libraries.h"
#include "os/linux/libraries.h"

namespace probe_test {

struct Probe {
  explicit Probe(os::Audio* audio) {
    platform.services.libraries = &libraries;
    platform.services.audio = audio;
    os::LibraryHandle library = os::libraries().Load("audio_probe");
    EXPECT_NE(library, nullptr) << libraries.lastError();
    getAudioDevice = reinterpret_cast<GetAudioDevice_fn>(os::libraries().Lookup(library, "GetAudioDevice"));
    EXPECT_NE(getAudioDevice, nullptr);
  }

  os::fake::FakePlatform platform;
  os::lnx::LinuxLibraries libraries;
  GetAudioDevice_fn getAudioDevice = nullptr;
};

// The program's buffer: 510 bytes, zero-filled.
inline constexpr uint32_t kNameBytes = 510;

struct Found {
  int result = -1;
  std::u16string in;
  std::u16string out;
  bool inTouched = false;
  bool outTouched = false;
};

// The name in a buffer, up to its zero or its end.
inline std::u16string NameIn(const unsigned char* bytes, size_t size) {
  std::u16string name;
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t unit;
    std::memcpy(&unit, bytes + i, sizeof unit);
    if (unit == 0) break;
    name.push_back(unit);
  }
  return name;
}

// Calls GetAudioDevice as the program does.
inline Found FindAsTheProgram(Probe& probe) {
  std::array<char16_t, kNameBytes / 2> in{};
  std::array<char16_t, kNameBytes / 2> out{};
  Found found;
  if (probe.getAudioDevice == nullptr) return found;
  found.result = probe.getAudioDevice(in.data(), kNameBytes, out.data(), kNameBytes);
  const std::array<char16_t, kNameBytes / 2> zero{};
  found.inTouched = in != zero;
  found.outTouched = out != zero;
  found.in = NameIn(reinterpret_cast<const unsigned char*>(in.data()), kNameBytes);
  found.out = NameIn(reinterpret_cast<const unsigned char*>(out.data()), kNameBytes);
  return found;
}

}  // namespace probe_test
