// The user interface: message boxes, the program's windows, the tray icon
// and its menu. Modal boxes and menus keep the thread's messages and timers
// running, as the platform the program was designed on does.
//
// A window is made from a description (its size, border, font and its
// components with their places, texts and fonts), so the program keeps the
// exact layout of its windows as data and the backend only draws them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace os {

enum class MessageStyle : uint8_t {
  kOk,     // OK button
  kError,  // error icon, OK button
  kYesNo,  // question, Yes and No buttons
};

enum class MessageAnswer : uint8_t { kOk = 1, kYes = 6, kNo = 7 };

using FormId = uint32_t;  // 0 = none

enum class ComponentKind : uint8_t {
  kPicture,     // a picture the backend draws (Picture below); takes clicks
  kBevel,       // a frame line, drawn over what lies below, lets clicks through
  kLabel,       // one line of text
  kStatusEdit,  // a read-only line without border that always shows its whole text
  kButton,      // a push button; takes clicks
};

enum class Picture : uint8_t { kNone, kProduct };

enum class FormBorder : uint8_t {
  kNone,            // no frame, no caption
  kDialog,          // dialog frame with caption and close box
  kDialogMinimise,  // the same with a minimise button
};

// A font by the name the window asks for; the backend substitutes a
// metric-compatible face where the machine lacks it. 0 points: the form's.
struct FontSpec {
  std::string family;
  int points = 0;
};

struct ComponentSpec {
  std::string name;  // "Status", "OKButton", ...
  ComponentKind kind = ComponentKind::kLabel;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  std::string text;
  FontSpec font;                 // empty family: the form's font
  bool centred = false;          // text centred horizontally
  bool middle = false;           // text centred vertically
  bool transparent = false;      // no background of its own
  bool whiteBackground = false;
  bool raised = false;           // a bevel that stands out rather than sinks in
  bool noEntryCursor = false;    // the mouse shows "not allowed" over it
  Picture picture = Picture::kNone;
};

struct FormLayout {
  std::string name;  // "TMainForm", ...
  std::string caption;
  int clientWidth = 0;
  int clientHeight = 0;
  FormBorder border = FormBorder::kDialog;
  bool centred = true;      // on the desktop
  bool mainWindow = false;  // owner of the owned message boxes
  FontSpec font;
  std::vector<ComponentSpec> components;  // bottom first
};

struct FormEvents {
  // The user (or the machine) asks the window to close; true lets it
  // close, which hides it. Without a handler every request is granted.
  std::function<bool()> closeRequest;
  // A click on a picture or a button, by the component's name.
  std::function<void(std::string_view component)> click;
};

// The tray icon's mouse messages, as its callback receives them.
inline constexpr uint32_t kTrayLeftDoubleClick = 515;
inline constexpr uint32_t kTrayRightDown = 516;
using TrayCallback = std::function<void(uint32_t mouseMessage)>;

// The tray icon's four images: base station connected (for system flavour
// 0 and 1), then not connected (flavour 0 and 1).
inline constexpr int kTrayImages = 4;

struct MenuItem {
  std::string caption;
  bool checked = false;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

class Ui {
 public:
  virtual ~Ui() = default;

  // A modal message box; `owned` puts it over the main window.
  virtual MessageAnswer ShowMessage(std::string_view text, std::string_view caption,
                                    MessageStyle style, bool owned) = 0;

  // ---- windows ----
  // Makes a window, hidden. 0 when it cannot be made.
  virtual FormId CreateForm(const FormLayout& layout, FormEvents events) = 0;
  virtual void DestroyForm(FormId form) = 0;
  // Sets a component's text; the empty name sets the caption. Unknown
  // forms and components are ignored.
  virtual void SetText(FormId form, std::string_view component, std::string_view text) = 0;
  // Paints a component (the whole window for the empty name) now, not
  // later from the loop.
  virtual void Repaint(FormId form, std::string_view component) = 0;
  virtual void Show(FormId form) = 0;
  virtual void Hide(FormId form) = 0;
  virtual bool IsVisible(FormId form) = 0;
  // Brings the program to the front with this window on top.
  virtual void BringToFront(FormId form) = 0;
  // Makes the window the foreground window, so that a menu popped up for
  // it goes away when the user clicks elsewhere.
  virtual void SetForeground(FormId form) = 0;

  // ---- the tray icon (one per program) ----
  // Adds the icon with image `image` and the tip (cut to 127 characters);
  // its mouse messages go to `callback`. False when it is already there.
  // Where the machine has no tray the icon is kept unseen until one comes.
  virtual bool TrayAdd(int image, std::string_view tip, TrayCallback callback) = 0;
  // Changes the image; false when there is no icon or no such image.
  virtual bool TrayModify(int image) = 0;
  virtual bool TrayRemove() = 0;
  // Whether the desktop has a tray to show the icon in now.
  virtual bool TrayAvailable() = 0;

  // ---- the popup menu ----
  virtual ScreenPoint CursorPosition() = 0;
  // Pops a menu up at `at` and waits for the user; the index of the item
  // chosen, or -1 when the menu was dismissed.
  virtual int PopupMenu(const std::vector<MenuItem>& items, ScreenPoint at) = 0;
};

}  // namespace os
