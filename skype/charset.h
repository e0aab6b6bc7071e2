// Skype's UTF-8 texts as the handsets show and dial them: one byte per
// character in the handsets' own 8-bit character set, and keypad digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct HandsetCharsetPair {
  uint16_t codePoint;
  uint8_t handsetByte;
};

// Every letter from U+00C0 to U+0458 that a handset can show, each code
// point once. Code points not listed become "?".
inline constexpr size_t kHandsetCharsetEntries = 276;
extern const std::array<HandsetCharsetPair, kHandsetCharsetEntries> HandsetCharsetTable;

// Converts zero-terminated UTF-8 into `out`, one byte per character, and
// writes at most `maximum` bytes and no terminator (callers clear
// maximum + 1 bytes first). Never reads past the terminator, even inside a
// multi-byte sequence. Returns how many characters became "?" (at most 255).
uint8_t ToHandsetCharset(const char* text, char* out, size_t maximum);

// Copies only "0" to "9", "#" and "*", at most `maximum` of them, without a
// terminator. Returns how many were copied.
size_t CopyDialDigits(const char* text, char* out, size_t maximum);

// A converted name is shown only when no more than a third of its
// characters (the "?" included) had to be replaced.
bool NameAccepted(size_t convertedLength, uint8_t replaced);

// The name form used by the contact and voicemail stores: clears
// out[0..maximum], converts, and leaves `out` empty when the name is not
// accepted. Returns the stored length.
size_t ToHandsetName(const char* text, char* out, size_t maximum);
