// Classifies every text from Skype and keeps the Skype-side state.
#pragma once

#include <cstdint>
#include <string_view>

// `text` is zero-terminated UTF-8 from Skype, untrusted.
void SkypeParse(const char* text);

// Skype logged out: the link, the statuses, the lists and the calls go back
// to their unattached state.
void LogoutReset();

// "<object> <PROPERTY> <value>", the shape of Skype's USER, VOICEMAIL and
// CALL property texts (after that word). The object is everything up to
// the first space, the property the word after it; the value, when a space
// follows the property, is all the rest, spaces included. A value chosen by
// another user therefore never reads as a property of its own.
struct PropertyText {
  std::string_view object;
  std::string_view property;
  std::string_view value;
  bool hasValue = false;
};
bool SplitPropertyText(std::string_view text, PropertyText& out);

// Skips leading spaces, then an optional sign and decimal digits; 0 without
// digits. Values beyond 32 bits are held at the nearest limit.
int32_t ReadNumber(std::string_view text);
