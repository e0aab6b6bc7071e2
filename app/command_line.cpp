/*
 * Turns the program's arguments into one Command, supplies the help and version texts, and carries
 * out --quit. ParseCommandLine only classifies, and the caller prints the texts or calls
 * AskRunningProgramToQuit, which needs the system and window message services running. The quit
 * request first probes the machine-wide instance lock that StartProgram holds, then broadcasts the
 * registered quit message that the main window listens for.
 */
#include "app/command_line.h"

#include <cstdio>
#include <string_view>

#include "app/forms.h"
#include "app/program.h"
#include "os/platform.h"
#include "os/system.h"
#include "os/windows.h"

Command ParseCommandLine(int argc, const char* const* argv) {
  // No arguments beyond the program name yield the default Command: action kRun with an empty
  // offending text.
  if (argc < 2) return Command{};
  // One option at most: a second one is as unclear as an unknown one.
  const std::string_view arg = argv[1] != nullptr ? argv[1] : "";
  // Example: "kt6100 --help extra" gives kBadUsage with offending "extra". The extra argument is
  // reported, not the first, even when the first is valid.
  if (argc > 2) return Command{CommandAction::kBadUsage, argv[2] != nullptr ? argv[2] : ""};
  if (arg == "--help" || arg == "-h") return Command{CommandAction::kHelp, {}};
  if (arg == "--version") return Command{CommandAction::kVersion, {}};
  if (arg == "--quit") return Command{CommandAction::kQuit, {}};
  // Anything unrecognised is reported as given, including a null first argument, which arrives
  // here as an empty text.
  return Command{CommandAction::kBadUsage, std::string(arg)};
}

const std::string& UsageText() {
  // Built once on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const std::string text =
      "usage: kt6100 [--help | --version | --quit]\n"
      "\n"
      "The KT6100 phone driver: the handsets of the KT6100 base station serve as\n"
      "telephones for the Skype client of this desktop session (a program that\n"
      "speaks the Skype API over the session bus, such as skype-sim or the SIP\n"
      "gateway). Without options it starts and lives in the system tray; one\n"
      "runs per machine.\n"
      "\n"
      "  --help      this text\n"
      "  --version   the version\n"
      "  --quit      ask the running kt6100 to end, as the tray menu's Exit does\n"
      "              (during a call it asks first)\n"
      "\n"
      "Settings from the environment:\n"
      "  KT6100_REGISTRY        the registry file naming the Skype client\n"
      "                         (default /etc/kt6100/registry.ini)\n"
      "  KT6100_VHID_DIR        where simulated base stations are found\n"
      "                         (default $XDG_RUNTIME_DIR/kt6100-vhid)\n"
      "  KT6100_SYSTEM_VERSION  the Windows version to behave as, major.minor:\n"
      "                         5.0 (default) or 5.1\n";
  return text;
}

std::string VersionText() { return std::string("kt6100 ") + kVersionNumber + "\n"; }

int AskRunningProgramToQuit() {
  // The lock is free: nothing runs to be asked.
  if (os::system().AcquireInstanceLock(kInstanceLockName)) {
    os::system().ReleaseInstanceLock();
    std::fputs("kt6100: no kt6100 runs on this machine\n", stderr);
    return 1;
  }
  // This is the same name TMainForm registers, so both sides get the same message id; zero means
  // the registration failed.
  const uint32_t quit = os::windows().Register(kQuitMessageName);
  // A zero result from Send counts as an unreachable session, the same as a failed registration,
  // and both exit with 1.
  if (quit == 0 || os::windows().Send(os::kBroadcast, quit, 0, 0) == 0) {
    std::fputs("kt6100: cannot reach the session bus to ask kt6100 to quit (DBUS_SESSION_BUS_ADDRESS)\n", stderr);
    return 1;
  }
  return 0;
}
