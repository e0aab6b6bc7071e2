// skype-sim: the Skype client model as a program on the session bus, so
// that kt6100 can be tried without a Skype client. One per session.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/session_name.h"
#include "os/timers.h"
#include "sim/script.h"
#include "sim/skype_sim.h"

namespace {

// The session bus name claimed below; while one skype-sim holds it, a second one on the same
// session exits with code 1.
constexpr char kSessionName[] = "org.kt6100.SkypeSim";
// Period of the timer that prints the exchanged texts, so the log trails the traffic by at most
// about this many milliseconds.
constexpr uint32_t kLogEveryMs = 20;

constexpr char kUsage[] =
    "usage: skype-sim [--script FILE]\n"
    "\n"
    "Plays the Skype client on the session bus: it answers kt6100's discovery,\n"
    "takes its commands and tells it what happens on the account. Without a\n"
    "script the account has a few contacts and voicemails; with one, the script\n"
    "makes the account and plays what happens next. Commands are also read from\n"
    "standard input, one per line; type help for the list. Every text exchanged\n"
    "is printed: \"<- \" what kt6100 sent, \"-> \" what skype-sim sent.\n"
    "It keeps running when its input ends, until the command quit or a stop signal.\n"
    "\n"
    "  --script FILE   run the commands in FILE first\n"
    "  --help          this text\n";

void Print(const std::string& line) { sim::PrintLine(line); }

int Fail(const std::string& why, int code) { return sim::FailWith("skype-sim", why, code); }

}  // namespace

int main(int argc, char** argv) {
  std::string script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A "--script" with no file after it falls to the usage error with exit code 2; given twice,
    // the last file wins.
    if (arg == "--script" && i + 1 < argc) {
      script = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  std::vector<std::string> lines;
  if (!script.empty()) {
    std::string error;
    if (!sim::ReadLines(script, lines, error)) return Fail(error, 2);
    // Every script line is parsed up front, so a bad one stops the program as "FILE:N: reason" (N
    // counted from 1) before the bus name is claimed or anything runs.
    for (size_t i = 0; i < lines.size(); ++i) {
      sim::SkypeCommand command;
      if (sim::ParseSkypeCommand(lines[i], command, error) == sim::ParseResult::kError)
        return Fail(script + ":" + std::to_string(i + 1) + ": " + error, 2);
    }
  }

  os::LinuxBackend backend(argc, argv, false);
  switch (os::ClaimSessionName(kSessionName)) {
    case os::SessionName::kOwned: break;
    case os::SessionName::kTaken: return Fail("another skype-sim runs on this session already", 1);
    case os::SessionName::kNoSession: return Fail("no session bus (DBUS_SESSION_BUS_ADDRESS)", 1);
  }

  sim::SkypeModel model;
  // A window id of 0 means the model could not make its window, so kt6100 would have nothing to
  // find.
  if (model.window() == 0) return Fail("cannot make the client's window on the session bus", 1);
  sim::SkypeSim skype(model, Print);
  std::string error;
  // The default account is loaded silently and only without a script; a script's lines instead run
  // through the queue and print what each did.
  if (script.empty() && !skype.Load(sim::DefaultAccount(), error)) return Fail(error, 1);

  // 24 bytes hold "0x", up to 16 hex digits of a 64-bit id and the terminator.
  char window[24];
  std::snprintf(window, sizeof window, "0x%llx", static_cast<unsigned long long>(model.window()));
  Print(std::string("skype-sim: Skype client at window ") + window + ", " + std::to_string(model.contacts().size()) +
        " contacts, " + std::to_string(model.voicemails().size()) + " voicemails" +
        (script.empty() ? "" : ", script " + script) + "; type help for commands");

  sim::ScriptQueue queue([&skype](const std::string& line) { return skype.Run(line); });
  // Script lines are queued before the console starts, so they run ahead of any typed command.
  for (std::string& line : lines) queue.Add(std::move(line));

  const std::unique_ptr<os::Console> console = os::OpenConsole();
  console->onLine = [&queue](const std::string& line) { queue.Add(line); };
  console->onStop = [] { os::loop().Quit(0); };
  console->Start();

  const os::TimerId logTimer = os::timers().Start(kLogEveryMs, [&skype] { skype.PrintLog(); });
  const int code = os::loop().Run();
  os::timers().Kill(logTimer);
  // The timer is gone by now, so this prints whatever was exchanged after its last tick.
  skype.PrintLog();
  return code;
}
