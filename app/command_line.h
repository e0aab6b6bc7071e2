// The program's command line: what it was asked to do, its help text, and
// asking the running program to quit.
#pragma once

#include <cstdint>
#include <string>

enum class CommandAction : uint8_t {
  kRun,      // no options: the phone program
  kHelp,     // --help, -h
  kVersion,  // --version
  kQuit,     // --quit: ask the running program to end
  kBadUsage, // anything else
};

struct Command {
  CommandAction action = CommandAction::kRun;
  std::string offending;  // for kBadUsage: the argument that was not understood
};

Command ParseCommandLine(int argc, const char* const* argv);

// The help text (ends with a line end).
const std::string& UsageText();
// "kt6100 3.7.0" and a line end.
std::string VersionText();

// The registered message that asks the program's main window to end the
// program, as the tray menu's Exit does: the same question while a call is
// up, the same goodbye to Skype. It travels as a broadcast on the session's
// window messages, so it reaches the program of this desktop session.
inline constexpr const char* kQuitMessageName = "Kt6100Quit";

// What --quit does: 0 when the request went out; 1, with the reason on
// standard error, when no program runs on this machine or the session's
// window messages cannot be reached. Needs the system and window message
// services.
int AskRunningProgramToQuit();
