// kt6100-sip: the SIP gateway as a program on the session bus. kt6100
// finds it as its Skype client; it carries the calls over baresip.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gateway/gateway.h"
#include "gateway/guard/proc_sockets.h"
#include "os/console.h"
#include "os/linux_backend.h"
#include "os/loop.h"
#include "os/platform.h"
#include "os/session_name.h"
#include "os/timers.h"
#include "os/sound_names.h"

namespace {

// Claimed on the session bus, so that a second kt6100-sip on the same session stops with an error.
constexpr char kSessionName[] = "org.kt6100.SipGateway";
// Looked for in the folder of the running executable, not on the library path.
constexpr char kGuard[] = "libkt6100-ctrl-guard.so";
constexpr uint32_t kBusCheckMs = 1000;

constexpr char kUsage[] =
    "usage: kt6100-sip [options]\n"
    "\n"
    "Serves kt6100 as its Skype client on the session bus and carries the\n"
    "handsets' calls over SIP with baresip, which it starts and restarts itself.\n"
    "The SIP account is baresip's \"accounts\" file in the configuration folder,\n"
    "the address book its \"contacts\" file; the folder and both files are made\n"
    "on the first start. Every text exchanged with kt6100 (\"<- \", \"-> \") and\n"
    "with baresip (\"sip> \", \"sip< \") is printed, the numbers dialled and the\n"
    "keys pressed in calls masked (in clear only in the --trace file).\n"
    "\n"
    "  --config DIR          the configuration folder ($XDG_CONFIG_HOME/kt6100-sip)\n"
    "  --listen ADDR:PORT    where baresip takes SIP (default: baresip's choice)\n"
    "  --ctrl-port N         baresip's control port on 127.0.0.1 (default: a free\n"
    "                        one, chosen at each start)\n"
    "  --audio-source DRV,DEV  the sound source before kt6100 picks one (alsa,default)\n"
    "  --audio-player DRV,DEV  the sound player before kt6100 picks one (alsa,default)\n"
    "  --ca-file FILE        the certificates (PEM) of the authorities that sign\n"
    "                        your provider's TLS certificate (with ;transport=tls)\n"
    "  --mailbox ADDRESS     what to call to hear voicemail (default: what the\n"
    "                        provider's message-waiting notice names)\n"
    "  --baresip PROGRAM     the baresip to start (default: baresip)\n"
    "  --trace FILE          the whole log, every message in full, also into FILE\n"
    "                        (made readable by you alone)\n"
    "  --help                this text\n";

// Flushed at each line, so the log shows at once even when stdout is a pipe or a file.
void Print(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Returns the code, so that main can end with return Fail(...).
int Fail(const std::string& why, int code) {
  std::fprintf(stderr, "kt6100-sip: %s\n", why.c_str());
  return code;
}

// Example: "80" gives 80; "80x", "0", "65536" and "" are refused, the empty text because strtol
// reads nothing from it.
bool Port(const std::string& text, uint16_t& port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || value < 1 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  gateway::Settings settings;
  settings.folder = gateway::DefaultFolder();
  // Every option but --help takes the next argument as its value, so arguments are read in pairs.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option as the last argument, without its value, ends with the usage text and code 2.
    if (!hasValue) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string value = argv[++i];
    // Values end up in baresip's configuration, one a line.
    if (gateway::HasControlCharacter(value)) {
      std::fprintf(stderr, "kt6100-sip: %s: the value holds a control character (a line break, a tab, ...): refused\n",
                   arg.c_str());
      return 2;
    }
    if (arg == "--config") settings.folder = value;
    else if (arg == "--listen") settings.baresip.listen = value;
    else if (arg == "--ctrl-port" && Port(value, settings.baresip.ctrlPort)) continue;
    else if (arg == "--audio-source") settings.baresip.audioSource = value;
    else if (arg == "--audio-player") settings.baresip.audioPlayer = value;
    else if (arg == "--ca-file") settings.baresip.caFile = value;
    else if (arg == "--mailbox") settings.phone.mailbox = value;
    else if (arg == "--baresip") settings.program = value;
    else if (arg == "--trace") settings.trace = value;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!settings.baresip.caFile.empty()) {
    // baresip starts in another folder, and says nothing of a file it cannot read.
    std::error_code failed;
    // Made absolute against this process's folder before the check, so baresip later reads the
    // same file.
    const std::filesystem::path ca = std::filesystem::absolute(settings.baresip.caFile, failed);
    // A path that cannot be made absolute counts as unreadable.
    std::FILE* file = failed ? nullptr : std::fopen(ca.c_str(), "r");
    if (file == nullptr) {
      std::fprintf(stderr, "kt6100-sip: --ca-file: cannot read %s\n", settings.baresip.caFile.c_str());
      return 2;
    }
    std::fclose(file);
    settings.baresip.caFile = ca.string();
  }
  // KT_VERSION comes from the build, not from this file.
  settings.phone.version = std::string("kt6100-sip ") + KT_VERSION;
  settings.phone.alsaDevice = [](const std::string& name, bool input) { return os::AlsaPcmFor(name, input); };

  // The guard of baresip's control port stands beside the program.
  char folder[4096];
  if (!gateway::guard::ExecutableFolder(folder, sizeof folder)) return Fail("cannot tell where kt6100-sip lies", 1);
  const std::string guard = std::string(folder) + "/" + kGuard;
  // Checked before the bus name is claimed, so a missing guard leaves the session untouched.
  if (!std::filesystem::is_regular_file(guard))
    return Fail("the guard of baresip's control port is missing: " + guard + " (reinstall kt6100)", 1);

  os::LinuxBackend backend(argc, argv, false);
  switch (os::ClaimSessionName(kSessionName)) {
    case os::SessionName::kOwned: break;
    case os::SessionName::kTaken: return Fail("another kt6100-sip runs on this session already", 1);
    case os::SessionName::kNoSession: return Fail("no session bus (DBUS_SESSION_BUS_ADDRESS)", 1);
  }

  // baresip's own lines name the numbers it calls and the tones it sends.
  gateway::ProcessLauncher launcher(guard, settings.folder + "/" + gateway::kBaresipOutput);
  gateway::Gateway gate(settings, launcher, Print);
  // A window id of 0 means the client's window could not be made.
  if (gate.server().window() == 0) return Fail("cannot make the client's window on the session bus", 1);
  std::string error;
  if (!gate.Start(error)) return Fail(error, 1);
  Print("kt6100-sip: Skype client on the session bus, baresip's files in " + settings.folder + " (its own output in " +
        gateway::kBaresipOutput + ")");

  // Stopping the console quits the loop with code 0, as the bus watch does.
  const std::unique_ptr<os::Console> console = os::OpenConsole();
  console->onStop = [] { os::loop().Quit(0); };
  console->Start();
  // The session is over when its bus goes: so is the gateway, and its baresip.
  const os::TimerId busWatch = os::timers().Start(kBusCheckMs, [] {
    if (os::SessionBusConnected()) return;
    Print("kt6100-sip: the session bus is gone: ending");
    os::loop().Quit(0);
  });
  // Runs until a Quit, and returns the code given to it.
  const int code = os::loop().Run();
  // Only after the loop has returned, whichever way it was asked to quit, are the watch killed and
  // the gateway stopped.
  os::timers().Kill(busWatch);
  gate.Stop();
  return code;
}
