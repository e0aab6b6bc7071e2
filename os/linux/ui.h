// The user interface of the linux backend, on Qt Widgets: each window is a
// top-level widget built from its description, the tray icon a
// QSystemTrayIcon, the menu a QMenu and message boxes QMessageBox. The
// product picture and the four tray images are drawn here. Fonts the
// windows name that the machine lacks are replaced by metric-compatible
// free faces (Liberation).
//
// Without a system tray (the offscreen platform, a desktop without one) the
// icon is kept and shows once a tray appears; everything else works the same.
//
// Message boxes: a box runs the thread's timers while it is up, even inside
// a window-message send. Where no box can be seen (no display), its caption
// and text go to standard error and the user's default answer is taken (OK;
// No to a question). A box that is showing is not shown again (the default
// answer is taken), and each box counts toward the nesting limit of sends,
// so that no peer can stack them without bound.
#pragma once

#include <QPixmap>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "os/ui.h"

class QWidget;
class QSystemTrayIcon;

namespace os::lnx {

class LinuxTimers;
class LinuxWindows;

class LinuxUi final : public Ui {
 public:
  // Needs the widget application.
  LinuxUi(LinuxTimers& timers, LinuxWindows& windows);
  ~LinuxUi() override;
  LinuxUi(const LinuxUi&) = delete;
  LinuxUi& operator=(const LinuxUi&) = delete;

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
  bool TrayAvailable() override;
  ScreenPoint CursorPosition() override;
  int PopupMenu(const std::vector<MenuItem>& items, ScreenPoint at) override;

  // For tests and tools: the window and the component widget by name
  // (null when there is none); the tray icon's image (-1 when there is no
  // icon) and its Qt icon (null when not added or where nothing is drawn).
  QWidget* Window(FormId form) const;
  QWidget* Component(FormId form, std::string_view component) const;
  int TrayImage() const { return trayAdded_ ? trayImage_ : -1; }
  QSystemTrayIcon* TrayIcon() const { return tray_; }

  // Whether a box can be seen here: false on the platforms that draw nowhere.
  static bool CanShowBoxes();

  // The pictures, drawn by us.
  static QPixmap ProductPicture(int width, int height);
  static QPixmap TrayPicture(int image);

 private:
  struct Form;
  Form* Find(FormId form) const;

  LinuxTimers& timers_;
  LinuxWindows& windows_;
  std::set<std::string> showing_;  // caption and text of the boxes up now
  std::map<FormId, std::unique_ptr<Form>> forms_;
  FormId nextForm_ = 1;
  FormId mainForm_ = 0;
  bool trayAdded_ = false;
  int trayImage_ = -1;
  QSystemTrayIcon* tray_ = nullptr;
  TrayCallback trayCallback_;
};

}  // namespace os::lnx
