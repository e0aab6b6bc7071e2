// The platform layer: the services the system needs from the machine it runs
// on, named by what the system needs and expressed in its own types. One
// backend is installed per process (linux in the programs, fake in tests);
// everything above this folder reaches the platform only through these.
#pragma once

namespace os {

class Loop;
class Clock;
class Timers;
class WindowMessages;
class Power;
class Ui;
class System;
class Processes;
class Settings;
class Libraries;
class Hid;
class Audio;
class Tcp;
class Notifications;

// The services of one backend. A backend may leave a service null when the
// process it serves never uses it.
struct Platform {
  Loop* loop = nullptr;
  Clock* clock = nullptr;
  Timers* timers = nullptr;
  WindowMessages* windows = nullptr;
  Power* power = nullptr;
  Ui* ui = nullptr;
  System* system = nullptr;
  Processes* processes = nullptr;
  Settings* settings = nullptr;
  Libraries* libraries = nullptr;
  Hid* hid = nullptr;
  Audio* audio = nullptr;
  Tcp* tcp = nullptr;
  Notifications* notifications = nullptr;
};

// Installs the services of a backend for the whole process (the program and
// the libraries it loads share them). The platform must outlive its use;
// Install(nullptr) removes it.
void Install(const Platform* platform);

// The installed services. Using a service that the backend does not offer,
// or any service before Install, is a programming error and aborts.
const Platform& Current();
bool Installed();

Loop& loop();
Clock& clock();
Timers& timers();
WindowMessages& windows();
Power& power();
Ui& ui();
System& system();
Processes& processes();
Settings& settings();
Libraries& libraries();
Hid& hid();
Audio& audio();
Tcp& tcp();
Notifications& notifications();

}  // namespace os
