// Libraries on Linux: "<name>.so" from the directory of the running
// executable (/proc/self/exe), opened with dlopen and bound with dlsym.
#pragma once

#include <string>
#include <string_view>

#include "os/libraries.h"

namespace os::lnx {

// The directory of the running executable, without a final '/'; empty
// when it cannot be read.
std::string ExecutableDirectory();

// The file that Load(name) opens from `directory`: "<directory>/<name>.so".
// Empty for a name that could reach outside the directory or that the file
// system cannot name (empty, ".", "..", a '/' or a zero byte), and for a
// directory that is empty or not absolute.
std::string LibraryPath(std::string_view directory, std::string_view name);

class LinuxLibraries final : public Libraries {
 public:
  // Loads from the executable's directory.
  LinuxLibraries();
  // Loads from `directory` (an absolute path).
  explicit LinuxLibraries(std::string directory) : directory_(std::move(directory)) {}
  LinuxLibraries(const LinuxLibraries&) = delete;
  LinuxLibraries& operator=(const LinuxLibraries&) = delete;

  const std::string& directory() const { return directory_; }
  // Why the last Load or Lookup failed, for diagnostics; empty after a
  // success.
  const std::string& lastError() const { return lastError_; }

  // Opened with every symbol bound now (a library with an unresolved
  // symbol fails here, not at the first call) and its symbols kept to
  // itself. The path always holds a '/', so the loader searches nothing.
  LibraryHandle Load(std::string_view name) override;
  void* Lookup(LibraryHandle library, std::string_view exportName) override;

 private:
  std::string directory_;
  std::string lastError_;
};

}  // namespace os::lnx
