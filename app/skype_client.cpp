/*
 * Finds out whether the Skype client runs, and if not, starts it from the command line stored in
 * the machine settings. FindProcess compares an image name, upper-cased in ASCII, with the first
 * module name of each listed process and reports a ps code. LocateSkypeClient reads the settings
 * key, picks the image to search for, and decides from FindProcess's answer whether to launch,
 * reporting an lc code.
 */
#include "app/skype_client.h"

#include <string>
#include <vector>

#include "os/platform.h"
#include "os/processes.h"
#include "os/settings.h"
#include "os/system.h"

namespace {

constexpr size_t kValueNameCapacity = 128;
constexpr size_t kValueDataCapacity = 256;

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

int FindProcess(std::string_view image) {
  // Empty names and names longer than kMaxImageName are refused before any system call.
  if (image.empty() || image.size() > os::kMaxImageName) return psBadName;
  const std::string sought = Upper(image);

  os::SystemVersion version;
  if (!os::system().Version(version)) return psNoVersion;
  if (version.platformId != os::kPlatform9x && version.platformId != os::kPlatformNt) return psUnknownPlatform;
  // On the 9x platform no listing is tried, and the client is reported as not running.
  if (version.platformId == os::kPlatform9x) return psNotRunning;

  os::Processes& processes = os::processes();
  if (processes.Probe(os::ProcessListing::kStatus) != os::ListingState::kReady) return psNoStatusListing;
  std::vector<os::ProcessId> ids;
  if (!processes.ProcessIds(kMaxProcessIds, ids)) return psNoStatusListing;
  // At most kMaxProcessIds processes are checked, even if the listing returns more.
  if (ids.size() > kMaxProcessIds) ids.resize(kMaxProcessIds);

  for (const os::ProcessId id : ids) {
    // A process that cannot be opened or named is compared under the name "Unknown".
    std::string name = "Unknown";
    if (os::ProcessHandle process = processes.Open(id, os::ProcessAccess::kQuery); process != nullptr) {
      std::string module;
      if (processes.FirstModuleName(process, os::kMaxImageName, module)) name = module;
      processes.Close(process);
    }
    // The name is cut to the same limit as the sought name, then compared without regard to ASCII
    // case.
    if (name.size() > os::kMaxImageName) name.resize(os::kMaxImageName);
    if (Upper(name) == sought) return psRunning;
  }
  return psNotRunning;
}

int LocateSkypeClient() {
  // The key names the command line and, maybe, the image to look for.
  os::Settings& settings = os::settings();
  os::SettingsKey key = settings.OpenMachineKey(kSkypeKey);
  std::string commandLine;
  std::string image;
  bool found = false;
  if (key != nullptr) {
    // Values are read by index until EnumValue fails. The first path value and the first non-empty
    // image value win, with names compared without regard to ASCII case.
    for (size_t index = 0;; ++index) {
      std::string name;
      std::string data;
      if (!settings.EnumValue(key, index, kValueNameCapacity, kValueDataCapacity, name, data)) break;
      if (!found && Upper(name) == Upper(kSkypePathValue)) {
        commandLine = std::move(data);
        found = true;
      } else if (image.empty() && Upper(name) == Upper(kSkypeImageValue)) {
        // The image text ends at its first zero byte; an empty result lets a later image value be
        // taken.
        image = data.substr(0, data.find('\0'));
      }
    }
    settings.CloseKey(key);
  }

  // Errors of the search count as running: the discovery finds out later.
  if (FindProcess(image.empty() ? kSkypeImage : image) != psNotRunning) return lcRunning;
  // These codes are reached only when the client is not running: no key at all, or a key without
  // the path value.
  if (key == nullptr) return lcNoKey;
  if (!found) return lcNoValue;

  // The value is a text: it ends at its first zero byte, if any.
  if (const size_t zero = commandLine.find('\0'); zero != std::string::npos) commandLine.resize(zero);
  // Whether it started shows later, as Skype answers the discovery or not.
  os::processes().Start(commandLine);
  return lcRunning;
}
