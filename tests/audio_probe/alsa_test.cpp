// The linux audio service and GetAudioDevice against ALSA, with a test
// configuration (ALSA_CONFIG_PATH) of null devices that carry the names and
// directions of sound cards' devices in their hints.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "os/linux/audio.h"
#include "probe.h"

namespace probe_test {
namespace {

using Names = std::vector<std::u16string>;

// A null device with a hint; "|IOIDInput" or "|IOIDOutput" after the
// description limits its direction, as ALSA writes it for a card's device.
std::string Device(const std::string& id, const std::string& description) {
  // A null PCM whose hint.description is the given text; a newline in it starts a second line,
  // which the listings below leave out of the name.
  return "pcm." + id + " {\n  type null\n  hint.description \"" + description + "\"\n}\n";
}

// Each test gets a fresh temporary directory; Use writes a configuration there and points ALSA at
// it through ALSA_CONFIG_PATH.
class AlsaConfig : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/kt6100-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/asound.conf";
  }
  void TearDown() override {
    // Unset first so no later test reads a removed file; rmdir only succeeds once a test has
    // removed anything else it created there.
    unsetenv("ALSA_CONFIG_PATH");
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Use(const std::string& config) {
    // The temporary stream is flushed and closed at the end of this statement, before ALSA is
    // pointed at the file.
    std::ofstream(path_, std::ios::trunc) << config;
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", path_.c_str(), 1), 0);
  }

  std::string dir_;
  std::string path_;
};

TEST_F(AlsaConfig, DevicesByDirectionOncePerName) {
  // Expected below: each direction-limited device on its own side only, the two hardware devices
  // sharing a first line named once, an invalid byte replaced by U+FFFD, and the hint-less device
  // not at all.
  Use(Device("mic", "Capture Only|IOIDInput") + Device("spk", "Playback Only|IOIDOutput") +
      Device("hw0", "Station, USB Audio\nDirect hardware device without any conversions") +
      Device("plughw0", "Station, USB Audio\nHardware device with all software conversions") +
      Device("bad", "Caf\xC3\xA9 \xFF") + "pcm.plain { type null }\n");
  os::lnx::LinuxAudio audio;
  EXPECT_EQ(audio.CaptureDevices(), (Names{u"Capture Only", u"Station, USB Audio", u"Caf\u00e9 \ufffd"}));
  EXPECT_EQ(audio.PlaybackDevices(), (Names{u"Playback Only", u"Station, USB Audio", u"Caf\u00e9 \ufffd"}));
}

TEST_F(AlsaConfig, ListsAreKeptUntilTheSoundDevicesChange) {
  const std::string sound = dir_ + "/snd";
  ASSERT_EQ(mkdir(sound.c_str(), 0700), 0);
  Use(Device("a", "First Card"));
  // With a sound directory given, the lists are read again only after a device file appears in
  // that directory.
  os::lnx::LinuxAudio audio(sound);
  EXPECT_EQ(audio.CaptureDevices(), Names{u"First Card"});
  // Another configuration, but no device came or went: the lists hold.
  Use(Device("b", "Second Card"));
  EXPECT_EQ(audio.CaptureDevices(), Names{u"First Card"});
  EXPECT_EQ(audio.PlaybackDevices(), Names{u"First Card"});
  // A card's device comes: read again.
  std::ofstream(sound + "/pcmC1D0c").put('\n');
  EXPECT_EQ(audio.CaptureDevices(), Names{u"Second Card"});
  EXPECT_EQ(audio.PlaybackDevices(), Names{u"Second Card"});
  // Removed so that TearDown's rmdir finds the directory empty.
  unlink((sound + "/pcmC1D0c").c_str());
  rmdir(sound.c_str());
}

TEST_F(AlsaConfig, ABrokenConfigurationHasNoDevicesAndSaysNothing) {
  // An unclosed block, then a configuration file that does not exist; the empty string only marks
  // the second case.
  for (const std::string& config : {std::string("pcm.x {"), std::string()}) {
    if (config.empty()) {
      ASSERT_EQ(setenv("ALSA_CONFIG_PATH", (dir_ + "/missing.conf").c_str(), 1), 0);
    } else {
      Use(config);
    }
    os::lnx::LinuxAudio audio;
    // stderr is captured only around the reads, which must print nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(audio.CaptureDevices().empty());
    EXPECT_TRUE(audio.PlaybackDevices().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

struct AlsaCase {
  const char* what;
  std::string config;
  int result;
  std::u16string in;
  std::u16string out;
};

// Lets gtest print a failing case by its description.
void PrintTo(const AlsaCase& c, std::ostream* out) { *out << c.what; }

class AlsaProbe : public AlsaConfig, public testing::WithParamInterface<AlsaCase> {};

// Runs the built library through Probe against ALSA via LinuxAudio.
TEST_P(AlsaProbe, GetAudioDevice) {
  const AlsaCase& c = GetParam();
  Use(c.config);
  os::lnx::LinuxAudio audio;
  Probe probe(&audio);
  const Found found = FindAsTheProgram(probe);
  EXPECT_EQ(found.result, c.result);
  EXPECT_EQ(found.in, c.in);
  EXPECT_EQ(found.out, c.out);
}

// An on-board device without USB in its name, placed ahead of the USB devices in most cases.
const std::string kOnboard = Device("hda", "HDA Intel PCH, ALC892 Analog\nFront output / input");

// Lower-case usb never matches. For the long name, "USB " plus 250 units is 254 units or 508
// bytes, all a 510-byte buffer takes since its last two bytes are never written.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlsaProbe,
    testing::Values(
        AlsaCase{"the station on both sides",
                 kOnboard + Device("station", "USB Audio Device, USB Audio\nDirect hardware device"), 1,
                 u"USB Audio Device, USB Audio", u"USB Audio Device, USB Audio"},
        AlsaCase{"only a USB microphone",
                 kOnboard + Device("mic", "USB Microphone, USB Audio|IOIDInput") +
                     Device("spk", "Speakers, Analog|IOIDOutput"),
                 0, u"USB Microphone, USB Audio", u""},
        AlsaCase{"lower-case usb does not match",
                 kOnboard + Device("station", "usb audio device, usb audio"), 0, u"", u""},
        AlsaCase{"a headset microphone first, then the station",
                 Device("mic", "USB Headset Mic|IOIDInput") + Device("station", "USB Audio Device, USB Audio"), 1,
                 u"USB Headset Mic", u"USB Audio Device, USB Audio"},
        AlsaCase{"UTF-8 names become UTF-16", Device("station", "Ger\xC3\xA4t USB"), 1, u"Ger\u00e4t USB",
                 u"Ger\u00e4t USB"},
        AlsaCase{"a name longer than the buffer is cut",
                 Device("station", "USB " + std::string(400, 'x')), 1, u"USB " + std::u16string(250, u'x'),
                 u"USB " + std::u16string(250, u'x')},
        AlsaCase{"no devices", "pcm.plain { type null }\n", 0, u"", u""}),
    [](const testing::TestParamInfo<AlsaCase>& param) {
      // Test names may only hold letters, digits and underscores, so every other character becomes
      // _.
      std::string name = param.param.what;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

}  // namespace
}  // namespace probe_test
