// The linux backend of a program with windows: the widget application, the
// backend's services on it (os/linux_backend.h) and the user interface on
// Qt Widgets. It lives in libkt_os_ui.so, so that programs without windows
// do not load the widget toolkit. A program makes one first thing in main,
// instead of a LinuxBackend.
#pragma once

#include <memory>

#include "os/platform.h"

namespace os {

class LinuxWidgets {
 public:
  // `argc` and `argv` must outlive this object. Without a display (no
  // DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM) the widgets run on the
  // offscreen platform; so they do where the display named cannot be
  // opened, and standard error says which it was. A platform the user
  // names in QT_QPA_PLATFORM is Qt's to open as it will.
  LinuxWidgets(int& argc, char** argv);
  ~LinuxWidgets();
  LinuxWidgets(const LinuxWidgets&) = delete;
  LinuxWidgets& operator=(const LinuxWidgets&) = delete;

  // The installed record (see LinuxBackend::services).
  Platform& services();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
