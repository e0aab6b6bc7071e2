// kt6100: the phone program.
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/program.h"
#include "os/linux/system.h"
#include "os/linux_backend.h"
#include "os/linux_widgets.h"

namespace {

// The program ends at once on a version it cannot read, as on a system it
// cannot read; the user learns why here.
void SayWhenSystemVersionIsMalformed() {
  const char* setting = std::getenv(os::lnx::kSystemVersionVariable);
  uint32_t major = 0;
  uint32_t minor = 0;
  if (setting == nullptr || *setting == '\0' || os::lnx::ParseSystemVersion(setting, major, minor)) return;
  std::fprintf(stderr,
               "kt6100: %s=\"%s\" is not a version: it takes major.minor, such as 5.0 (the default) or 5.1\n",
               os::lnx::kSystemVersionVariable, setting);
}

}  // namespace

int main(int argc, char** argv) {
  const Command command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case CommandAction::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case CommandAction::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case CommandAction::kBadUsage:
      std::fprintf(stderr, "kt6100: unknown option: %s\n", command.offending.c_str());
      std::fputs(UsageText().c_str(), stderr);
      return 2;
    case CommandAction::kQuit: {
      // No windows of its own: only the session's window messages.
      os::LinuxBackend backend(argc, argv, false);
      return AskRunningProgramToQuit();
    }
    case CommandAction::kRun:
      break;
  }
  SayWhenSystemVersionIsMalformed();
  os::LinuxWidgets backend(argc, argv);
  return ProgramEntry();
}
