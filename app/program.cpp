/*
 * Holds the program's single AppState and moves it through three stages, StartProgram, RunProgram
 * and EndProgram, which ProgramEntry calls in that order. The instance lock is taken before any
 * window exists and released last, after every window is destroyed. ResetProgram calls EndProgram
 * first, so the windows and lock are released before this state and every phone-logic module are
 * reset.
 */
#include "app/program.h"

#include <exception>

#include "app/forms.h"
#include "handset/binding.h"
#include "handset/handset.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/system.h"
#include "os/ui.h"
#include "rudir/rudir.h"
#include "skype/commands.h"
#include "skype/transport.h"

namespace {

AppState g;

}  // namespace

AppState& App() { return g; }

bool StartProgram() {
  // When another copy holds the lock, no window is built and holdsLock stays false, so EndProgram
  // never releases a lock it did not take.
  if (!os::system().AcquireInstanceLock(kInstanceLockName)) {
    os::ui().ShowMessage("Korvale KT6100 phone driver is already running", kAppTitle, os::MessageStyle::kOk,
                         false);
    g.exitReason = erAlreadyRunning;
    return false;
  }
  g.holdsLock = true;
  // The TMainForm constructor runs the whole start-up. A failure there shows only as exitReason,
  // which decides whether the two dialogs are built.
  g.mainForm = std::make_unique<TMainForm>();
  if (g.exitReason == erNone) {
    g.aboutForm = std::make_unique<TaboutForm>();
    g.warnForm = std::make_unique<TwarnForm1>();
  }
  return true;
}

int RunProgram() {
  // A start-up that failed closed the main window: nothing to run.
  if (g.exitReason != erNone || g.mainForm == nullptr || g.mainForm->closed()) return 0;
  return os::loop().Run();
}

void EndProgram() {
  // The tray icon goes only after a normal run: it was never added otherwise.
  if (g.exitReason == erNone && g.mainForm != nullptr) g.mainForm->RemoveIcon();
  // The dialogs are destroyed before the main window, and the lock is given back after all three.
  g.warnForm.reset();
  g.aboutForm.reset();
  g.mainForm.reset();
  if (g.holdsLock) os::system().ReleaseInstanceLock();
  g.holdsLock = false;
}

int ProgramEntry() {
  try {
    if (!StartProgram()) return 1;
    // RunProgram's result is not used; every run that got past the lock ends with 0.
    RunProgram();
  } catch (const std::exception& e) {
    // An exception from any stage is shown in an error box, and EndProgram below still runs.
    os::ui().ShowMessage(e.what(), kAppTitle, os::MessageStyle::kError, false);
  }
  EndProgram();
  return 0;
}

void ResetProgram() {
  // EndProgram runs first, so the windows and the lock are released before the state they belong
  // to is replaced.
  EndProgram();
  g = AppState{};
  ResetSkypeTransport();
  ResetSkypeClient();
  ResetRudirModule();
  ResetHandsetBinding();
  Handset() = HandsetState{};
  SetShellView(nullptr);
  SetSystemFlavour(0);
}
