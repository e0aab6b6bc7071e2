// The linux backend's sound-device lists, kept while the sound folder is
// quiet, against a test configuration of ALSA (ALSA_CONFIG_PATH).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/linux/audio.h"

namespace {

using Names = std::vector<std::u16string>;

class LinuxAudioWatch : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt6100-sound-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    sound_ = dir_ + "/snd";
    ASSERT_EQ(mkdir(sound_.c_str(), 0700), 0);
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    std::filesystem::remove_all(dir_);
  }
  // One card, named so, is all ALSA lists from now on.
  void Card(const std::string& name) {
    const std::string path = dir_ + "/asound.conf";
    std::ofstream(path, std::ios::trunc) << "pcm.card {\n  type null\n  hint.description \"" << name << "\"\n}\n";
    ASSERT_EQ(setenv("ALSA_CONFIG_PATH", path.c_str(), 1), 0);
  }
  void Touch(const std::string& name) { std::ofstream(sound_ + "/" + name).put('\n'); }

  std::string dir_;
  std::string sound_;
};

TEST_F(LinuxAudioWatch, ASoundFolderThatCameBackIsWatchedAgain) {
  os::lnx::LinuxAudio audio(sound_);
  Card("First");
  EXPECT_EQ(audio.CaptureDevices(), Names{u"First"});

  // The folder goes and comes back between two looks.
  std::filesystem::remove_all(sound_);
  ASSERT_EQ(mkdir(sound_.c_str(), 0700), 0);
  Card("Second");
  EXPECT_EQ(audio.CaptureDevices(), Names{u"Second"});
  // Quiet again: the lists hold.
  Card("Third");
  EXPECT_EQ(audio.PlaybackDevices(), Names{u"Second"});
  // A card's device comes in the new folder: it is seen.
  Touch("pcmC1D0p");
  EXPECT_EQ(audio.PlaybackDevices(), Names{u"Third"});

  // The folder goes, is looked at while away, and comes back with a card.
  std::filesystem::remove_all(sound_);
  Card("Fourth");
  EXPECT_EQ(audio.CaptureDevices(), Names{u"Fourth"});
  Card("Fifth");
  ASSERT_EQ(mkdir(sound_.c_str(), 0700), 0);
  EXPECT_EQ(audio.CaptureDevices(), Names{u"Fifth"});
  Card("Sixth");
  Touch("pcmC2D0c");
  EXPECT_EQ(audio.CaptureDevices(), Names{u"Sixth"});
}

}  // namespace
