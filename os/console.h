// A program's console: the lines typed (or piped) on its standard input as
// they come, without blocking the loop, and the requests to stop that reach
// it from outside (interrupt, terminate, hang-up), delivered on the loop's
// thread like any other work.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace os {

class Console {
 public:
  virtual ~Console() = default;

  // Starts watching; set the callbacks first.
  virtual void Start() = 0;

  // Each line without its line end. Lines longer than kMaxLine are cut there.
  std::function<void(const std::string& line)> onLine;
  // The input has ended (or there is none); no more lines come.
  std::function<void()> onEnd;
  // Someone asked the program to stop.
  std::function<void()> onStop;

  static constexpr size_t kMaxLine = 4096;
};

// The linux backend's console on file descriptor 0 and the signals SIGINT,
// SIGTERM and SIGHUP (whose default handling it replaces while it lives).
// One per process; needs the linux backend installed.
std::unique_ptr<Console> OpenConsole();

}  // namespace os
