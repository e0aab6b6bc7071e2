/*
 * Loads a named library as the .so file in the running program's own directory, found through
 * /proc/self/exe, and looks up its exports with dlsym; names that are empty, contain a slash or
 * are listed in missing fail without loading, and each successful load is counted in loads.
 */
#include "tests/scenario/own_dir_libraries.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace kt_scenario {
namespace {

std::string OwnDirectory() {
  char path[PATH_MAX];
  // readlink does not end the path with a NUL, so the string is built from the returned length; if
  // the read fails, the current directory is used instead.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

os::LibraryHandle OwnDirLibraries::Load(std::string_view name) {
  const std::string key(name);
  if (name.empty() || missing.count(key) != 0 || name.find('/') != std::string_view::npos) return nullptr;
  // RTLD_NOW resolves every symbol now, so a library with an unresolved symbol fails at load.
  void* handle = dlopen((OwnDirectory() + "/" + key + ".so").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) ++loads[key];
  return handle;
}

void* OwnDirLibraries::Lookup(os::LibraryHandle library, std::string_view exportName) {
  if (library == nullptr) return nullptr;
  return dlsym(library, std::string(exportName).c_str());
}

}  // namespace kt_scenario
