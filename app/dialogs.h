// The two dialogs: About (TaboutForm) and connect-the-base (TwarnForm1).
// Both are made once after a successful start-up and then only shown and
// hidden; their close boxes hide them.
#pragma once

#include <string_view>

#include "os/ui.h"

class TaboutForm {
 public:
  // Sets the version, notice and caption, then the current status text.
  // Starts hidden.
  TaboutForm();
  ~TaboutForm();
  TaboutForm(const TaboutForm&) = delete;
  TaboutForm& operator=(const TaboutForm&) = delete;

  void ShowStatusText(const char* text);
  void Show();
  void Hide();
  bool Visible();
  void BringToFront();

 private:
  void OnClick(std::string_view component);
  os::FormId form_ = 0;
};

class TwarnForm1 {
 public:
  // Sets the text and caption; shows itself while no base station is
  // connected.
  TwarnForm1();
  ~TwarnForm1();
  TwarnForm1(const TwarnForm1&) = delete;
  TwarnForm1& operator=(const TwarnForm1&) = delete;

  void Show();
  void Hide();
  bool Visible();

 private:
  void OnClick(std::string_view component);
  os::FormId form_ = 0;
};
