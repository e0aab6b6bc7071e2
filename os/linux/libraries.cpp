/*
 * Builds library paths from the executable's directory and loads and binds them with the dynamic
 * loader, recording why the last Load or Lookup failed.
 */
#include "os/linux/libraries.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace os::lnx {
namespace {

// dlerror hands back the loader's last error and clears it; `what` stands in when the loader has
// none.
std::string LoaderError(std::string_view what) {
  const char* error = ::dlerror();
  return error != nullptr ? std::string(error) : std::string(what);
}

}  // namespace

std::string ExecutableDirectory() {
  char target[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", target, sizeof target);
  // A result that fills the whole buffer may be cut short, so it is refused rather than used.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return {};
  std::string path(target, static_cast<size_t>(n));
  // A replaced executable still names its old directory; only the name
  // part carries the " (deleted)" mark.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/usr/bin/tool" becomes "/usr/bin"; "/tool" has its slash at 0 and becomes "/".
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

std::string LibraryPath(std::string_view directory, std::string_view name) {
  // A relative directory would be looked up from the working directory.
  if (directory.empty() || directory.front() != '/' || directory.find('\0') != std::string_view::npos) return {};
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return {};
  std::string path(directory);
  // A directory that already ends in '/' gets no second one: "/opt/x/" and "a" give "/opt/x/a.so".
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  path.append(".so");
  return path;
}

LinuxLibraries::LinuxLibraries() : directory_(ExecutableDirectory()) {}

LibraryHandle LinuxLibraries::Load(std::string_view name) {
  const std::string path = LibraryPath(directory_, name);
  if (path.empty()) {
    lastError_ = "no library file for this name";
    return nullptr;
  }
  ::dlerror();
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  lastError_ = library == nullptr ? LoaderError("cannot load " + path) : std::string();
  return library;
}

void* LinuxLibraries::Lookup(LibraryHandle library, std::string_view exportName) {
  if (library == nullptr || exportName.empty() || exportName.find('\0') != std::string_view::npos) {
    lastError_ = "no such export";
    return nullptr;
  }
  ::dlerror();
  // The check above keeps out zero bytes, so the terminated copy names the same export as
  // exportName.
  void* address = ::dlsym(library, std::string(exportName).c_str());
  lastError_ = address == nullptr ? LoaderError("no such export") : std::string();
  return address;
}

}  // namespace os::lnx
