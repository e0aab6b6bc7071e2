/*
 * Keeps the installed backend in one process-wide pointer and hands out its services by reference.
 * Install only replaces that pointer: it neither copies nor frees the platform. Each service
 * accessor reads through Current, and Need turns any null pointer into a message on stderr
 * followed by abort.
 */
#include "os/platform.h"

#include <cstdio>
#include <cstdlib>

namespace os {
namespace {

const Platform* g_platform = nullptr;

// Shared by every accessor; `name` only fills the message, which reads, for example, "the loop
// service is not installed".
template <typename T>
T& Need(T* service, const char* name) {
  if (service == nullptr) {
    std::fprintf(stderr, "kt_os: the %s service is not installed\n", name);
    std::abort();
  }
  return *service;
}

}  // namespace

void Install(const Platform* platform) { g_platform = platform; }

bool Installed() { return g_platform != nullptr; }

const Platform& Current() { return Need(g_platform, "platform"); }

// Current() is checked first, so with no platform installed the abort names the platform rather
// than the service that was asked for.
Loop& loop() { return Need(Current().loop, "loop"); }
Clock& clock() { return Need(Current().clock, "clock"); }
Timers& timers() { return Need(Current().timers, "timer"); }
WindowMessages& windows() { return Need(Current().windows, "window message"); }
Power& power() { return Need(Current().power, "power"); }
Ui& ui() { return Need(Current().ui, "user interface"); }
System& system() { return Need(Current().system, "system"); }
Processes& processes() { return Need(Current().processes, "process"); }
Settings& settings() { return Need(Current().settings, "settings"); }
Libraries& libraries() { return Need(Current().libraries, "library"); }
Hid& hid() { return Need(Current().hid, "HID"); }
Audio& audio() { return Need(Current().audio, "audio device"); }
Tcp& tcp() { return Need(Current().tcp, "loopback connection"); }
Notifications& notifications() { return Need(Current().notifications, "notification"); }

}  // namespace os
