// Conversion of Skype's UTF-8 into the handsets' characters and digits.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "skype/charset.h"

namespace {

// What the handsets show for each letter, written as the letters
// themselves, one group per handset byte.
struct Glyphs {
  // The one byte each letter of the group must convert to, with no replacement.
  uint8_t handsetByte;
  // The group's letters written one after another in UTF-8, each two bytes long. The test below
  // splits the string into pairs, so its length must be even.
  const char* letters;
};

// Every letter listed here must convert to its group's byte. The test below also requires that the
// listed letters are exactly the converter's table, no more and no fewer.
constexpr Glyphs kGlyphs[] = {
    {0x41, "ĂĄĀαΑА"},
    {0x42, "ΒβВв"},
    {0x43, "ĊсС"},
    {0x45, "ĔεΕеЕ"},
    {0x47, "ĠĢ"},
    {0x48, "ĦηΗнН"},
    {0x49, "İĮĪιΙіІ"},
    {0x4A, "јЈ"},
    {0x4B, "ĶκΚ"},
    {0x4C, "ĹĽĻ"},
    {0x4D, "μΜмМ"},
    {0x4E, "ŅνΝ"},
    {0x4F, "ŐŌοΟόΌоО"},
    {0x50, "ρΡрР"},
    {0x52, "ŔŖ"},
    {0x53, "ѕЅ"},
    {0x54, "ŤȚτΤтТ"},
    {0x55, "ŮŰŲŪ"},
    {0x58, "χΧхХ"},
    {0x59, "υΥύΎϋΫΰ"},
    {0x5A, "ζΖ"},
    {0x61, "ăąāа"},
    {0x63, "ċ"},
    {0x65, "ĕ"},
    {0x67, "ġģ"},
    {0x68, "ħ"},
    {0x69, "įīı"},
    {0x6B, "ķ"},
    {0x6C, "ĺľļ"},
    {0x6E, "ņ"},
    {0x6F, "őō"},
    {0x72, "ŕŗ"},
    {0x74, "ťț"},
    {0x75, "ůűųū"},
    {0x80, "Ãã"},
    {0x81, "Åå"},
    {0x82, "Áá"},
    {0x83, "Àà"},
    {0x84, "Ââ"},
    {0x85, "Ää"},
    {0x86, "Ææ"},
    {0x87, "Ćć"},
    {0x88, "Čč"},
    {0x89, "çÇ"},
    {0x8A, "Ďď"},
    {0x8B, "ÐĐđ"},
    {0x8C, "éÉ"},
    {0x8D, "Èè"},
    {0x8E, "Êê"},
    {0x8F, "Ëë"},
    {0x90, "Ěě"},
    {0x91, "Ğğ"},
    {0x92, "Íí"},
    {0x93, "Ìì"},
    {0x94, "Îî"},
    {0x95, "ïÏϊΪ"},
    {0x96, "Łł"},
    {0x97, "Ńń"},
    {0x98, "Ňň"},
    {0x99, "Ññ"},
    {0x9A, "Óó"},
    {0x9B, "òÒ"},
    {0x9C, "Ôô"},
    {0x9D, "Öö"},
    {0x9E, "Õõ"},
    {0x9F, "Øø"},
    {0xA0, "ǿǾ"},
    {0xA1, "Œœ"},
    {0xA2, "Řř"},
    {0xA3, "Śś"},
    {0xA4, "Šš"},
    {0xA5, "ŞşșȘ"},
    {0xA6, "Þ"},
    {0xA7, "þ"},
    {0xA8, "úÚ"},
    {0xA9, "Ùù"},
    {0xAA, "ûÛ"},
    {0xAB, "üÜ"},
    {0xAC, "Ýý"},
    {0xAD, "ÿŸ"},
    {0xAE, "Źź"},
    {0xAF, "Żż"},
    {0xB0, "Žž"},
    {0xB1, "ΓγгГ"},
    {0xB2, "Δδ"},
    {0xB3, "Θθ"},
    {0xB4, "Λλ"},
    {0xB5, "Ξξ"},
    {0xB6, "Ππ"},
    {0xB7, "σΣ"},
    {0xB8, "ΦφфФ"},
    {0xB9, "ψΨ"},
    {0xBA, "ωΩώΏ"},
    {0xBB, "бБ"},
    {0xBC, "дД"},
    {0xBD, "жЖ"},
    {0xBE, "зЗ"},
    {0xBF, "иИ"},
    {0xC0, "йЙ"},
    {0xC1, "кК"},
    {0xC2, "лЛ"},
    {0xC3, "цЦ"},
    {0xC4, "чЧ"},
    {0xC5, "шШ"},
    {0xC6, "щЩ"},
    {0xC7, "Ъъ"},
    {0xC8, "ыЫ"},
    {0xC9, "ьЬ"},
    {0xCA, "эЭ"},
    {0xCB, "юЮ"},
    {0xCC, "яЯ"},
};

// Encodes a code point as one, two or three UTF-8 bytes; there is no four-byte branch. Callers
// here pass only 0x80..0x7FF. Example: 0xE9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
std::string Utf8(uint32_t codePoint) {
  std::string out;
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    // Below 0x800, codePoint >> 6 is at most 0x1F, so the lead byte stays within 0xC0..0xDF.
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

struct Converted {
  std::string text;
  unsigned replaced;
};

// out is zero-filled and larger than the default maximum of 64. The Conversion rows show
// ToHandsetCharset writes no terminator, so the zeros are what end the string built from out.
Converted Convert(const char* text, size_t maximum = 64) {
  char out[80] = {};
  const uint8_t replaced = ToHandsetCharset(text, out, maximum);
  return {out, replaced};
}

TEST(HandsetCharset, EveryLetterShowsAsItsHandsetByte) {
  std::set<uint32_t> listed;
  for (const Glyphs& group : kGlyphs) {
    // Each letter is two UTF-8 bytes.
    const size_t letters = std::strlen(group.letters) / 2;
    for (size_t i = 0; i < letters; ++i) {
      const std::string letter(group.letters + 2 * i, 2);
      // Decodes the two-byte sequence by taking 5 bits from the lead byte and 6 from the
      // continuation byte. For a lead of 0xC3 and a continuation of 0xA9 this is (0x03 << 6) |
      // 0x29 = 0xE9.
      const uint32_t codePoint = ((letter[0] & 0x1Fu) << 6) | (letter[1] & 0x3Fu);
      listed.insert(codePoint);
      const Converted c = Convert(letter.c_str());
      EXPECT_EQ(c.text, std::string(1, static_cast<char>(group.handsetByte))) << "U+" << std::hex << codePoint;
      EXPECT_EQ(c.replaced, 0u);
    }
  }
  // listed is a set, so a letter repeated across groups would make it smaller than
  // kHandsetCharsetEntries and fail here.
  EXPECT_EQ(listed.size(), kHandsetCharsetEntries);
  // The table holds exactly these letters.
  std::set<uint32_t> inTable;
  for (const HandsetCharsetPair& pair : HandsetCharsetTable) inTable.insert(pair.codePoint);
  EXPECT_EQ(inTable, listed);
}

// Every two-byte code point that is not in the table must come out as a single "?" and count one
// replacement. ASSERT stops at the first failure instead of reporting one for each of the roughly
// 1900 values.
TEST(HandsetCharset, EveryOtherTwoByteCharacterIsReplaced) {
  std::set<uint32_t> inTable;
  for (const HandsetCharsetPair& pair : HandsetCharsetTable) inTable.insert(pair.codePoint);
  for (uint32_t codePoint = 0x80; codePoint < 0x800; ++codePoint) {
    if (inTable.count(codePoint) != 0) continue;
    const Converted c = Convert(Utf8(codePoint).c_str());
    ASSERT_EQ(c.text, "?") << "U+" << std::hex << codePoint;
    ASSERT_EQ(c.replaced, 1u);
  }
}

struct ConversionRow {
  const char* name;
  const char* text;
  size_t maximum;
  const char* shown;
  unsigned replaced;
};

class Conversion : public ::testing::TestWithParam<ConversionRow> {};

TEST_P(Conversion, Row) {
  const ConversionRow& row = GetParam();
  // Every byte is set to 0x55 to mark it as untouched, and a zero is put just past maximum. The
  // loop at the end checks that the bytes from the shown length up to maximum are still 0x55.
  char out[80];
  std::memset(out, 0x55, sizeof out);
  out[row.maximum] = 0;
  const uint8_t replaced = ToHandsetCharset(row.text, out, row.maximum);
  // Only strlen(shown) bytes are compared, because no terminator is written after them.
  EXPECT_EQ(std::string(out, std::strlen(row.shown)), row.shown);
  EXPECT_EQ(replaced, row.replaced);
  // Nothing written past what was shown: no terminator, no overrun.
  for (size_t i = std::strlen(row.shown); i < row.maximum; ++i) EXPECT_EQ(out[i], 0x55) << i;
}

// maximum counts output bytes, not input bytes: in CutAtMaximumAfterLetter a two-byte letter takes
// one of the two places. Each stray continuation byte and each bad lead byte becomes its own "?",
// and a sequence cut off at the end becomes one "?". NothingWanted writes nothing at all.
INSTANTIATE_TEST_SUITE_P(
    HandsetCharset, Conversion,
    ::testing::Values(
        ConversionRow{"Ascii", "Hello, world!", 20, "Hello, world!", 0},
        ConversionRow{"Umlaut", "Zo\xC3\xAB", 20, "Zo\x8F", 0},
        ConversionRow{"ReverseTableOrder", "\xC3\xA9\xC3\x83", 20, "\x8C\x80", 0},
        ConversionRow{"Cjk", "a\xE6\x97\xA5" "b", 20, "a?b", 1},
        ConversionRow{"Emoji", "a\xF0\x9F\x98\x80" "b", 20, "a?b", 1},
        ConversionRow{"StrayContinuation", "a\x80\xBF" "b", 20, "a??b", 2},
        ConversionRow{"FiveByteLead", "\xF8z", 20, "?z", 1},
        ConversionRow{"Overlong", "\xC1\x81", 20, "?", 1},
        ConversionRow{"NoSignOrSharpS", "\xC2\xA9\xC3\x97\xC3\x9F\xC3\xB0\xC3\xB7", 20, "?????", 5},
        ConversionRow{"CutAtMaximum", "abcdef", 3, "abc", 0},
        ConversionRow{"CutAtMaximumAfterLetter", "\xC3\xA9t\xC3\xA9", 2, "\x8Ct", 0},
        ConversionRow{"EndsInsideTwoBytes", "ab\xC3", 20, "ab?", 1},
        ConversionRow{"EndsInsideThreeBytes", "ab\xE6\x97", 20, "ab?", 1},
        ConversionRow{"EndsInsideFourBytes", "\xF0\x9F\x98", 20, "?", 1},
        ConversionRow{"Empty", "", 20, "", 0},
        ConversionRow{"NothingWanted", "abc", 0, "", 0}),
    [](const ::testing::TestParamInfo<ConversionRow>& row) { return std::string(row.param.name); });

// Each of the 300 lone continuation bytes becomes "?". The count stops at 255 instead of wrapping
// in its uint8_t, which would give 300 - 256 = 44.
TEST(HandsetCharset, ReplacementCountStopsAt255) {
  const std::string text(300, '\x80');
  // out is exactly as long as the input and maximum, so every byte becomes "?" and it can be
  // compared whole without a terminator.
  std::string out(300, '\0');
  EXPECT_EQ(ToHandsetCharset(text.c_str(), out.data(), out.size()), 255);
  EXPECT_EQ(out, std::string(300, '?'));
}

struct DialRow {
  const char* text;
  size_t maximum;
  const char* digits;
};

class DialDigits : public ::testing::TestWithParam<DialRow> {};

TEST_P(DialDigits, Row) {
  char out[40] = {};
  // The rows show that only digits, '#' and '*' are kept, up to maximum of them, and the count is
  // returned. "+1 (555) 010-99" gives "155501099", which is 9 digits. With maximum 2, "ext. 12 or
  // 3" stops at "12", so the limit counts copied digits, not input characters.
  const size_t copied = CopyDialDigits(GetParam().text, out, GetParam().maximum);
  EXPECT_STREQ(out, GetParam().digits);
  EXPECT_EQ(copied, std::strlen(GetParam().digits));
}

INSTANTIATE_TEST_SUITE_P(HandsetCharset, DialDigits,
                         ::testing::Values(DialRow{"+1 (555) 010-99", 20, "155501099"},
                                           DialRow{"0044#*", 20, "0044#*"},
                                           DialRow{"1234567890123456789012345", 20, "12345678901234567890"},
                                           DialRow{"ext. 12 or 3", 2, "12"},
                                           DialRow{"none", 20, ""}));

struct NameRow {
  const char* text;
  size_t maximum;
  const char* stored;
};

class NameAcceptance : public ::testing::TestWithParam<NameRow> {};

// out is filled with 'x', so the checks see what ToHandsetName wrote. It must end the name and
// zero every byte up to and including out[maximum]. A name that is turned away is stored as an
// empty string with length 0.
TEST_P(NameAcceptance, Row) {
  char out[40];
  std::memset(out, 'x', sizeof out);
  const size_t length = ToHandsetName(GetParam().text, out, GetParam().maximum);
  EXPECT_STREQ(out, GetParam().stored);
  EXPECT_EQ(length, std::strlen(GetParam().stored));
  for (size_t i = length; i <= GetParam().maximum; ++i) EXPECT_EQ(out[i], 0);
}

// A third of the shown characters may be "?", no more; the count is
// taken over what fits.
INSTANTIATE_TEST_SUITE_P(HandsetCharset, NameAcceptance,
                         ::testing::Values(NameRow{"a\xE6\x97\xA5", 14, ""},
                                           NameRow{"ab\xE6\x97\xA5", 14, "ab?"},
                                           NameRow{"ab\xE6\x97\xA5\xE6\x97\xA5", 14, ""},
                                           NameRow{"abcde\xE6\x97\xA5\xE6\x97\xA5", 14, "abcde??"},
                                           NameRow{"\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5" "abcdef", 3, ""},
                                           NameRow{"", 14, ""}));

// The first argument is the shown length and the second the number of "?". A name passes when
// three times the replacements is at most the length: (3,1) gives 3 <= 3 and passes, while (2,1)
// gives 3 > 2 and fails. No characters at all passes.
TEST(HandsetCharset, AcceptanceRule) {
  EXPECT_FALSE(NameAccepted(2, 1));
  EXPECT_TRUE(NameAccepted(3, 1));
  EXPECT_FALSE(NameAccepted(4, 2));
  EXPECT_TRUE(NameAccepted(6, 2));
  EXPECT_TRUE(NameAccepted(0, 0));
}

}  // namespace
