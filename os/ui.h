// The user interface: message boxes, the program's windows, the tray icon
// and its menu. Modal boxes keep the thread's messages and timers running,
// as the platform the program was designed on does.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

enum class MessageStyle : uint8_t {
  kOk,     // OK button
  kError,  // error icon, OK button
  kYesNo,  // question, Yes and No buttons
};

enum class MessageAnswer : uint8_t { kOk = 1, kYes = 6, kNo = 7 };

class Ui {
 public:
  virtual ~Ui() = default;

  // A modal message box; `owned` puts it over the main window.
  virtual MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                                    MessageStyle style, bool owned) = 0;
};

}  // namespace os
