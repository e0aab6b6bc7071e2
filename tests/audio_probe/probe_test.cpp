// GetAudioDevice over device lists of the fake audio service: which names
// it picks, and how it writes them into buffers of any size.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "os/fake/audio.h"
#include "probe.h"

namespace probe_test {
namespace {

using Names = std::vector<std::u16string>;
using namespace std::string_literals;

// One pair of device lists, the result expected and the name each buffer must then hold.
struct ListCase {
  const char* what;
  Names capture;
  Names playback;
  int result;
  std::u16string in;  // empty: the buffer stays zero
  std::u16string out;
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.what; }

class DeviceLists : public testing::TestWithParam<ListCase> {};

// A side whose expected name is empty must be left untouched, not even given a terminating zero.
TEST_P(DeviceLists, PicksTheFirstUsbNameOfEachSide) {
  const ListCase& c = GetParam();
  os::fake::FakeAudio audio;
  audio.capture = c.capture;
  audio.playback = c.playback;
  Probe probe(&audio);
  const Found found = FindAsTheProgram(probe);
  EXPECT_EQ(found.result, c.result);
  EXPECT_EQ(found.in, c.in);
  EXPECT_EQ(found.out, c.out);
  EXPECT_EQ(found.inTouched, !c.in.empty());
  EXPECT_EQ(found.outTouched, !c.out.empty());
}

const std::u16string kHda = u"HDA Intel PCH, ALC892 Analog";
const std::u16string kStation = u"USB Audio Device";

// Rules shown by the rows: a name matches only if it contains upper-case USB before its first
// zero; each side takes its own first match; the result is 1 only when both sides match; an empty
// list on either side leaves both buffers untouched, while a non-empty list without a match leaves
// only its own side unwritten.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLists,
    testing::Values(
        ListCase{"station on both sides", {kHda, kStation}, {kHda, kStation}, 1, kStation, kStation},
        ListCase{"only a USB microphone", {kHda, u"USB Microphone"}, {kHda}, 0, u"USB Microphone", u""},
        ListCase{"only a USB speaker", {kHda}, {u"Speaker USB"}, 0, u"", u"Speaker USB"},
        ListCase{"lower-case usb does not match",
                 {u"usb audio device", u"Usb Headset"},
                 {u"usb audio device", u"uSB"},
                 0,
                 u"",
                 u""},
        ListCase{"the lower index wins on each side on its own",
                 {u"Webcam C270 USB Mic", kStation},
                 {kHda, kStation, u"USB Headset"},
                 1,
                 u"Webcam C270 USB Mic",
                 kStation},
        ListCase{"no playback device at all: nothing written", {kStation}, {}, 0, u"", u""},
        ListCase{"no capture device at all: nothing written", {}, {kStation}, 0, u"", u""},
        ListCase{"no devices", {}, {}, 0, u"", u""},
        ListCase{"non-ASCII names are copied unit for unit",
                 {u"Ger\u00e4t USB \u00e9\u4e2d"},
                 {u"\U0001F3A7 USB"},
                 1,
                 u"Ger\u00e4t USB \u00e9\u4e2d",
                 u"\U0001F3A7 USB"},
        ListCase{"a name ends at its first zero", {u"Mic\0USB"s, kStation}, {u"Out\0USB"s}, 0, kStation, u""}),
    [](const testing::TestParamInfo<ListCase>& param) {
      std::string name = param.param.what;
      for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

// Buffers of every size: whole code units, never the last two bytes, never
// past the end; sentinels show every byte that was written.
TEST(Buffers, NeverOverrun) {
  // A buffer size, the name offered on both sides and the exact bytes expected from the start of
  // the buffer.
  struct Case {
    uint32_t size;
    size_t nameUnits;
    std::u16string written;  // what the buffer holds after the call, from its start
    bool terminated;         // a zero unit follows `written`
  };
  const std::u16string longName = u"USB " + std::u16string(296, u'x');  // 300 units
  const std::u16string shortName = u"USB";
  // The last two bytes are never written and only whole units fit before them: size 10 leaves 8
  // bytes, enough for USB and its zero; 9 and 8 fit USB only; 7 gives US, 4 gives U; 3, 2 and 0
  // get nothing; 510 takes 254 units of the long name, no zero.
  const Case cases[] = {
      {510, longName.size(), longName.substr(0, 254), false},
      {kNameBytes, shortName.size(), shortName, true},
      {10, shortName.size(), shortName, true},
      {9, shortName.size(), shortName, false},
      {8, shortName.size(), shortName, false},
      {7, shortName.size(), u"US", false},
      {4, shortName.size(), u"U", false},
      {3, shortName.size(), u"", false},
      {2, shortName.size(), u"", false},
      {0, shortName.size(), u"", false},
      {0xFFFFFFFFu, shortName.size(), shortName, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << ", name of " << c.nameUnits);
    const std::u16string& name = c.nameUnits == longName.size() ? longName : shortName;
    os::fake::FakeAudio audio;
    audio.capture = {name};
    audio.playback = {name};
    Probe probe(&audio);
    ASSERT_NE(probe.getAudioDevice, nullptr);

    constexpr unsigned char kSentinel = 0xAB;
    // Aligned for the char16_t casts, and 600 bytes so bytes beyond every bounded size can be
    // checked.
    alignas(char16_t) std::array<unsigned char, 600> in;
    alignas(char16_t) std::array<unsigned char, 600> out;
    in.fill(kSentinel);
    out.fill(kSentinel);
    // The result is 1 for every size, 0 included: a small buffer cuts the name but not the match.
    EXPECT_EQ(probe.getAudioDevice(reinterpret_cast<char16_t*>(in.data()), c.size,
                                   reinterpret_cast<char16_t*>(out.data()), c.size),
              1);
    for (const auto* buffer : {&in, &out}) {
      size_t at = 0;
      for (char16_t unit : c.written) {
        char16_t got;
        std::memcpy(&got, buffer->data() + at, sizeof got);
        EXPECT_EQ(got, unit) << "at byte " << at;
        at += 2;
      }
      if (c.terminated) {
        EXPECT_EQ((*buffer)[at], 0);
        EXPECT_EQ((*buffer)[at + 1], 0);
        at += 2;
      }
      // ASSERT stops at the first written byte instead of reporting every one after it.
      for (; at < buffer->size(); ++at) ASSERT_EQ((*buffer)[at], kSentinel) << "byte " << at << " was written";
    }
  }
}

TEST(Buffers, NullBuffersReceiveNothing) {
  os::fake::FakeAudio audio;
  audio.capture = {u"USB Audio Device"};
  audio.playback = {u"USB Audio Device"};
  Probe probe(&audio);
  ASSERT_NE(probe.getAudioDevice, nullptr);
  // Null buffers with non-zero sizes still give the result 1.
  EXPECT_EQ(probe.getAudioDevice(nullptr, kNameBytes, nullptr, kNameBytes), 1);
}

TEST(Buffers, NoAudioServiceFindsNothing) {
  // Without an audio service nothing is found and neither buffer is touched.
  Probe probe(nullptr);
  const Found found = FindAsTheProgram(probe);
  EXPECT_EQ(found.result, 0);
  EXPECT_FALSE(found.inTouched || found.outTouched);
}

}  // namespace
}  // namespace probe_test
