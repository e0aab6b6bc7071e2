// base-sim: the base station with its handsets as a virtual HID device, so
// that kt6100 can be tried without a base station on USB.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/vhid_device.h"
#include "sim/base_sim.h"
#include "sim/base_station.h"
#include "sim/script.h"

namespace {

constexpr char kUsage[] =
    "usage: base-sim [--handsets N] [--name NAME] [--script FILE] [--trace]\n"
    "\n"
    "Plays the base station on USB with its handsets: a virtual HID device that\n"
    "kt6100 finds as it finds the real one (in $KT6100_VHID_DIR, by default\n"
    "$XDG_RUNTIME_DIR/kt6100-vhid). Commands come from the script and from\n"
    "standard input, one per line (\"1 offhook\", \"1 dial 5551234\", \"unplug\");\n"
    "type help for the list. Whenever what a handset shows changes, its display\n"
    "is printed, each line after the handset's number. It keeps running when its\n"
    "input ends, until the command quit or a stop signal, and unplugs the base as\n"
    "it goes.\n"
    "\n"
    "  --handsets N    handsets registered to the base, 1 to 8 (2)\n"
    "  --name NAME     the device's name in the device directory (base-sim)\n"
    "  --script FILE   run the commands in FILE first\n"
    "  --trace         also print each primitive: \"<=\" from kt6100, \"=>\" to it\n"
    "  --help          this text\n";

void Print(const std::string& line) { sim::PrintLine(line); }

int Fail(const std::string& why, int code) { return sim::FailWith("base-sim", why, code); }

}  // namespace

// Leaves with 2 for a bad command line or script and with 1 if the device cannot be plugged in.
// Otherwise it runs the event loop and returns the loop's code.
int main(int argc, char** argv) {
  std::string script;
  std::string name = "base-sim";
  int64_t handsets = 2;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag that needs a value but comes last falls through to the usage text and exit code 2.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--script" && hasValue) {
      script = argv[++i];
    } else if (arg == "--name" && hasValue) {
      name = argv[++i];
    } else if (arg == "--handsets" && hasValue) {
      // Limiting the value to 1 through kMaxHandsets keeps the later casts to uint8_t exact.
      if (!sim::ParseInt(argv[++i], 1, sim::kMaxHandsets, handsets)) return Fail("--handsets takes 1 to 8", 2);
    } else if (arg == "--trace") {
      trace = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }

  std::vector<std::string> lines;
  if (!script.empty()) {
    std::string error;
    if (!sim::ReadLines(script, lines, error)) return Fail(error, 2);
    // Each script line is parsed now only to refuse a bad script before the device is plugged, and
    // the parsed command is thrown away. A failure on the third line reads "FILE:3: ...".
    for (size_t i = 0; i < lines.size(); ++i) {
      sim::BaseCommand command;
      if (sim::ParseBaseCommand(lines[i], static_cast<uint8_t>(handsets), command, error) ==
          sim::ParseResult::kError)
        return Fail(script + ":" + std::to_string(i + 1) + ": " + error, 2);
    }
  }

  os::LinuxBackend backend(argc, argv, false);
  const auto descriptor = sim::BaseStation::ReportDescriptor();
  const std::unique_ptr<os::VirtualHidDevice> device =
      os::MakeVirtualHidDevice(name, std::vector<uint8_t>(descriptor.begin(), descriptor.end()));
  // BaseSim keeps a reference to *device, which lives until main returns, past the simulator's
  // last use.
  sim::BaseSim base(*device, static_cast<uint8_t>(handsets), Print, trace);
  std::string error;
  if (!base.Start(error)) return Fail("cannot plug in: " + error, 1);
  Print("base-sim: base station with " + std::to_string(handsets) + " handsets at " + device->path() +
        (script.empty() ? "" : ", script " + script) + "; type help for commands");
  base.ShowDisplays();

  // Script lines are queued before the console starts, so they run ahead of anything typed. The
  // queue hands each line to BaseSim::Run.
  sim::ScriptQueue queue([&base](const std::string& line) { return base.Run(line); });
  for (std::string& line : lines) queue.Add(std::move(line));

  const std::unique_ptr<os::Console> console = os::OpenConsole();
  console->onLine = [&queue](const std::string& line) { queue.Add(line); };
  // A stop signal ends the loop with code 0, the same way as the end of a normal run.
  console->onStop = [] { os::loop().Quit(0); };
  console->Start();

  const int code = os::loop().Run();
  // Unplugging happens only after the loop has stopped, however it was stopped.
  device->Unplug();
  return code;
}
