// A user interface that records what the program shows and answers message
// boxes and menus from a script. Tests act as the user through it: they
// click components, ask windows to close and send tray mouse messages.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os/ui.h"

namespace os::fake {

class FakeUi : public Ui {
 public:
  struct ShownMessage {
    std::string text;
    std::string caption;
    MessageStyle style;
    bool owned;
  };

  struct Form {
    FormLayout layout;
    FormEvents events;
    bool visible = false;
    bool destroyed = false;
    std::map<std::string, std::string, std::less<>> texts;  // "" is the caption
    // Every text each component was given, in order.
    std::map<std::string, std::vector<std::string>, std::less<>> history;
    int repaints = 0;
  };

  struct Popup {
    std::vector<MenuItem> items;
    ScreenPoint at;
  };

  MessageAnswer ShowMessage(std::string_view text, std::string_view caption, MessageStyle style,
                            bool owned) override;
  FormId CreateForm(const FormLayout& layout, FormEvents events) override;
  void DestroyForm(FormId form) override;
  void SetText(FormId form, std::string_view component, std::string_view text) override;
  void Repaint(FormId form, std::string_view component) override;
  void Show(FormId form) override;
  void Hide(FormId form) override;
  bool IsVisible(FormId form) override;
  void BringToFront(FormId form) override;
  void SetForeground(FormId form) override;
  bool TrayAdd(int image, std::string_view tip, TrayCallback callback) override;
  bool TrayModify(int image) override;
  bool TrayRemove() override;
  bool TrayAvailable() override { return trayAvailable; }
  ScreenPoint CursorPosition() override { return cursor; }
  int PopupMenu(const std::vector<MenuItem>& items, ScreenPoint at) override;

  // ---- the script ----
  // Answers for the coming message boxes, in order; without one a box is
  // answered with OK, or Yes when it asks.
  void Answer(MessageAnswer answer) { answers_.push_back(answer); }
  // Choices for the coming popup menus, in order (-1 dismisses); without
  // one a menu is dismissed.
  void ChooseMenuItem(int index) { choices_.push_back(index); }
  // Runs while a message box is up (the box is recorded by then).
  std::function<void(const ShownMessage&)> onMessage;
  // Runs while a popup menu is up, before the choice is taken.
  std::function<void(const Popup&)> onPopup;
  ScreenPoint cursor{640, 480};
  // False: a desktop without a tray.
  bool trayAvailable = true;

  // ---- the user's side ----
  // The latest window of that name that was not destroyed; 0 when none.
  FormId Find(std::string_view name) const;
  Form* Get(std::string_view name);
  bool Visible(std::string_view name) const;
  std::string Text(std::string_view name, std::string_view component) const;
  // Asks the window to close as its close box would; true when it closed.
  bool RequestClose(std::string_view name);
  void Click(std::string_view name, std::string_view component);
  // A mouse message from the tray icon; false when there is no icon.
  bool TrayMouse(uint32_t mouseMessage);

  // ---- what happened ----
  const std::vector<ShownMessage>& messages() const { return messages_; }
  const std::vector<Popup>& popups() const { return popups_; }
  // Every operation, one line each: "create TMainForm", "show TaboutForm",
  // "text TMainForm.Status=...", "tray add 2 KT6100", "tray modify 0", ...
  const std::vector<std::string>& log() const { return log_; }
  bool trayShown() const { return trayShown_; }
  int trayImage() const { return trayImage_; }
  const std::string& trayTip() const { return trayTip_; }
  // The tray images in the order they were shown, the first from TrayAdd.
  const std::vector<int>& trayImages() const { return trayImages_; }

 private:
  Form* At(FormId form);
  std::string NameOf(FormId form) const;

  std::deque<MessageAnswer> answers_;
  std::deque<int> choices_;
  std::vector<ShownMessage> messages_;
  std::vector<Popup> popups_;
  std::vector<std::string> log_;
  std::map<FormId, Form> forms_;
  FormId nextForm_ = 1;
  bool trayShown_ = false;
  int trayImage_ = -1;
  std::string trayTip_;
  std::vector<int> trayImages_;
  TrayCallback trayCallback_;
};

}  // namespace os::fake
