// The program's entry and exit: one copy per machine, the main window with
// its start-up, the two dialogs, the loop, and a clean end.
#pragma once

#include <cstdint>
#include <memory>

#include "app/dialogs.h"
#include "app/main_form.h"

inline constexpr const char* kInstanceLockName = "Global\\TAVIPHON_IS_RUNNING";

enum ExitReason : uint8_t {
  erNone = 0,
  erAlreadyRunning = 1,
  erNoVersion = 2,
  erUnsupportedSystem = 3,
  erNoSkypeClient = 4,
  erNoAudioLibrary = 5,
};

// The program's one record: why it ends, and its windows.
struct AppState {
  uint8_t exitReason = erNone;
  bool holdsLock = false;
  std::unique_ptr<TMainForm> mainForm;
  std::unique_ptr<TaboutForm> aboutForm;
  std::unique_ptr<TwarnForm1> warnForm;
};

AppState& App();

// The three stages of ProgramEntry, apart for tests. StartProgram takes the
// lock (false, with the message shown, when another copy holds it), builds
// the main window (which runs the start-up) and, when that succeeded, the
// two dialogs. RunProgram runs the loop unless the start-up failed.
// EndProgram closes the windows, removes the tray icon after a normal run
// and gives the lock back.
bool StartProgram();
int RunProgram();
void EndProgram();

// The whole program: 1 when another copy runs, otherwise 0.
int ProgramEntry();

// Fresh state for the program and every module of the phone logic.
void ResetProgram();
