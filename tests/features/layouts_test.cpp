// The byte layouts the handsets read: packed phone numbers, the place
// text, contact list entries and voicemail entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "handset/lists.h"
#include "skype/contacts.h"
#include "skype/voicemails.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters byte for byte with no terminating zero, so an expected layout holds a name
// exactly as many bytes long as the name.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Concatenates the parts in order; expected entries are built from header bytes, text and padding
// this way.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Zeros(size_t n) { return Bytes(n, 0); }

// Fills a fixed char field the way a C string holds it: all N bytes zeroed, then at most N - 1
// characters copied, so the last byte stays zero and longer text is cut. With N = 4, "abcdef"
// leaves "abc" and a zero.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Digits pack two to a byte, high nibble first: '#' gives B, '*' gives C, and every unused or
// unknown nibble is A. An odd count leaves a filler in the low nibble, as "1" becomes 0x1A.
TEST(PackDigits, TwoCharactersABytePaddedWithFillers) {
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"0044#*", {0x00, 0x44, 0xBC, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"", Bytes(10, 0xAA)},
      {nullptr, Bytes(10, 0xAA)},
      {"1", {0x1A, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"*#9", {0xCB, 0x9A, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
      {"12345678901234567890", {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90}},
      // Only 20 fit; the rest is not read.
      {"123456789012345678901", {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56, 0x78, 0x90}},
      // Not a dial character: packed as a filler.
      {"1+2", {0x1A, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
  };
  for (const auto& [text, expected] : cases) {
    // PackDigits is given room for 20 characters, so it must write exactly 10 bytes; the preset
    // guard at index 10 catches a write past them.
    Bytes out(11, 0x55);  // one guard byte
    PackDigits(text, out.data(), 20);
    // A null text packs like an empty one; the stream message substitutes a label because
    // streaming a null char pointer is undefined.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), expected) << (text ? text : "(null)");
    EXPECT_EQ(out[10], 0x55);
  }
}

// The parts are joined by commas and empty parts leave no comma. In each over-long case the
// expected text comes to exactly 40 characters, with the later parts cut: 20 + 1 + 9 + 1 + 9 in
// the third case.
TEST(PlaceText, CityProvinceCountryInFortyBytes) {
  const std::string city20 = "CCCCCCCCCCCCCCCCCCCC";
  const std::string province15 = "PPPPPPPPPPPPPPP";
  const std::string province20 = "PPPPPPPPPPPPPPPPPPPP";
  const std::string country20 = "NNNNNNNNNNNNNNNNNNNN";
  struct Case {
    std::string city, province, country;
    std::string expected;
  };
  const Case cases[] = {
      {"abcde", "", "fghijk", "abcde,fghijk"},
      {"Paris", "Ile-de-France", "France", "Paris,Ile-de-France,France"},
      {city20, province15, country20, city20 + "," + province15.substr(0, 9) + "," + country20.substr(0, 9)},
      {"", province20, country20, province20.substr(0, 19) + "," + country20},
      {"", "Ontario", "Canada", "Ontario,Canada"},
      {"Oslo", "", "", "Oslo"},
      {"Oslo", "Viken", "", "Oslo,Viken"},
      {"", "", "Canada", "Canada"},
      {"", "", "", ""},
      {city20, "", country20, city20 + "," + country20.substr(0, 19)},
  };
  for (const Case& c : cases) {
    UserProfile profile;
    Set(profile.city, c.city);
    Set(profile.province, c.province);
    Set(profile.country, c.country);
    // One guard byte past kPlaceTextBytes. The expected bytes are the text zero-filled to
    // kPlaceTextBytes, then the guard, so PlaceText must zero the unused tail and write nothing
    // beyond it.
    Bytes out(kPlaceTextBytes + 1, 0x55);
    PlaceText(profile, out.data());
    Bytes expected = Text(c.expected);
    expected.resize(kPlaceTextBytes, 0);
    expected.push_back(0x55);
    EXPECT_EQ(out, expected) << c.city << "|" << c.province << "|" << c.country;
  }
}

// An entry is a length byte for the rest, 0x9A, the code, the two 16-bit arguments big-endian, a
// 14-byte name field zero-padded, the handle unpadded, then the status. For "Bob": 6 + 14 + 9 + 1
// = 30.
TEST(ListEntry, NameHandleAndStatus) {
  const std::string handle40(40, 'h');
  struct Case {
    std::string displayName, fullName, handle;
    uint8_t code;
    Bytes expected;
  };
  const Case cases[] = {
      {"Bob", "Robert Smith", "bob.smith", 'L',
       Join({{30, 0x9A, 'L', 0x01, 0x02, 0x03, 0x04}, Text("Bob"), Zeros(11), Text("bob.smith"), {3}})},
      // No display name: the first 14 characters of the full name.
      {"", "Alexandra Montgomery", "alex", 'N',
       Join({{25, 0x9A, 'N', 0x01, 0x02, 0x03, 0x04}, Text("Alexandra Mont"), Text("alex"), {3}})},
      {"", "", "+4420", 'L', Join({{26, 0x9A, 'L', 0x01, 0x02, 0x03, 0x04}, Zeros(14), Text("+4420"), {3}})},
      // A handle is shown up to 32 characters.
      {"X", "", handle40, 'L',
       Join({{53, 0x9A, 'L', 0x01, 0x02, 0x03, 0x04}, Text("X"), Zeros(13), Text(handle40.substr(0, 32)), {3}})},
  };
  for (const Case& c : cases) {
    ContactEntry entry;
    entry.handle = c.handle;
    Set(entry.displayName, c.displayName);
    Set(entry.fullName, c.fullName);
    entry.status = 3;
    uint8_t out[kListEntryMaxBytes];
    // The first byte counts everything after itself, so the returned size must be one more than
    // it.
    const size_t size = BuildListEntry(c.code, 0x0102, 0x0304, entry, out);
    EXPECT_EQ(Bytes(out, out + size), c.expected) << c.handle;
    EXPECT_EQ(size, size_t{out[0]} + 1u);
  }
}

// A voicemail entry carries the two arguments big-endian, the id as four big-endian bytes with -2
// as FF FF FF FE, the unplayed flag, then at most 32 characters of name with no zero. Without any
// text it is 11 bytes after the length byte.
TEST(VoicemailEntry, IdFlagAndShownName) {
  struct Case {
    std::optional<std::string> name, handle;
    int32_t id;
    Bytes expected;
  };
  const std::string long40(40, 'n');
  const Case cases[] = {
      {"Ann", "ann.b", 0x01020304,
       Join({{14, 0x9A, 'H', 0x00, 0x05, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04, 1}, Text("Ann")})},
      // No name, or an empty one: the handle as Skype gave it.
      {std::nullopt, "ann.b", 7, Join({{16, 0x9A, 'H', 0x00, 0x05, 0x00, 0x07, 0, 0, 0, 7, 1}, Text("ann.b")})},
      {"", "ann.b", 7, Join({{16, 0x9A, 'H', 0x00, 0x05, 0x00, 0x07, 0, 0, 0, 7, 1}, Text("ann.b")})},
      {std::nullopt, std::nullopt, -2, {11, 0x9A, 'H', 0x00, 0x05, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFE, 1}},
      {long40, "x", 9,
       Join({{43, 0x9A, 'H', 0x00, 0x05, 0x00, 0x07, 0, 0, 0, 9, 1}, Text(long40.substr(0, 32))})},
  };
  for (const Case& c : cases) {
    VoicemailEntry entry;
    entry.id = c.id;
    entry.unplayed = 1;
    entry.partnerName = c.name;
    entry.partnerHandle = c.handle;
    uint8_t out[kVoicemailEntryMaxBytes];
    const size_t size = BuildVoicemailEntry(5, 7, entry, out);
    EXPECT_EQ(Bytes(out, out + size), c.expected) << c.id;
  }
}

}  // namespace
