// Classifies every text from Skype and keeps the Skype-side state.
#pragma once

// `text` is zero-terminated UTF-8 from Skype, untrusted.
void SkypeParse(const char* text);
