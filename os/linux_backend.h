// The linux backend: the services of the platform layer on Qt, the D-Bus
// session and system buses and the kernel. A program makes one LinuxBackend
// first thing in main; it creates the application object, installs its
// services for the whole process and removes them again when it goes.
#pragma once

#include <memory>

#include "os/platform.h"

namespace os {

class LinuxBackend {
 public:
  // `argc` and `argv` must outlive the backend (the application object
  // keeps them). `widgets`: false in a program without windows, which gets
  // a core application. A program with windows makes its backend through
  // os::LinuxWidgets (os/linux_widgets.h), which makes the widget
  // application first and adds the user interface service.
  LinuxBackend(int& argc, char** argv, bool widgets);
  ~LinuxBackend();
  LinuxBackend(const LinuxBackend&) = delete;
  LinuxBackend& operator=(const LinuxBackend&) = delete;

  // The installed record. Services built later (HID, processes, settings,
  // user interface, ...) are plugged in here by the backend's own code or
  // by the program; the change is seen at once, as the installed record is
  // this one.
  Platform services;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
