// Audio routing to the base station's sound device, and the two status
// indicators the user sees: the About dialog's status text and the tray icon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// What the shell shows; the program installs its windows here. Without a
// view the indicators are computed but shown nowhere.
class ShellView {
 public:
  virtual ~ShellView() = default;
  virtual void ShowStatusText(const char* text) = 0;
  virtual void ShowTrayIcon(int index) = 0;  // an index into the four icon images
  virtual void ShowConnectBaseDialog(bool visible) = 0;
  // The call that rings the handsets (0: none any more) and its caller as
  // Skype names it: the name, else the number or Skype name; empty while
  // unknown. A view that does not announce calls ignores it.
  virtual void ShowRingingCall(int32_t /*call*/, const char* /*caller*/) {}
};

void SetShellView(ShellView* view);

// 0 for the system that lists the station's sound device by the product
// name, 1 for the one where the device must be searched for.
void SetSystemFlavour(uint8_t flavour);
uint8_t SystemFlavour();

// Selects the base station's sound device as Skype's input and output.
void ApplyAudioDevices();

// The status text for the current state, and showing it.
const char* StatusText();
void RefreshStatusText();

// The tray icon: image `index` of the four, ignored from 4 on.
void SetIconImage(int index);
// The image for the current base-station state.
void ShowBaseIcon();

void ShowConnectBaseDialog(bool visible);

// The callers of incoming calls as Skype names them, noted by the bridge;
// and the call that rings now, told to the view when it changes (each tick).
void NoteCallerNumber(int32_t call, std::string_view number);
void NoteCallerName(int32_t call, std::string_view name);
void RefreshRingingCall();
void ResetRingingCall();

// UTF-16 up to the first zero (or `units`) to UTF-8 in `dest`, within
// `budget` bytes and always leaving one byte free for a terminator. Each
// unit is encoded by itself. Returns the end of the written bytes.
char* WideToUtf8(const char16_t* wide, size_t units, char* dest, size_t budget);
