/*
 * Resolves library names for tests. A name in failing never loads, a name with a table gets a
 * table-backed entry, and any other name is opened with dlopen from directory when one is set.
 * Handles are addresses of entries in loaded_, which a std::map keeps stable, so loading a name
 * again returns the same handle.
 */
#include "os/fake/libraries.h"

#include <dlfcn.h>

#include <algorithm>

#include "os/linux/libraries.h"

namespace os::fake {

LibraryHandle FakeLibraries::Load(std::string_view name) {
  calls.emplace_back(name);
  const std::string key(name);
  // failing is checked before loaded_, so a library already loaded fails once its name is added.
  if (std::find(failing.begin(), failing.end(), key) != failing.end()) return nullptr;
  if (auto it = loaded_.find(key); it != loaded_.end()) return &it->second;
  if (tables.count(key) != 0) return &loaded_.emplace(key, Loaded{key, nullptr}).first->second;
  if (directory.empty()) return nullptr;
  const std::string path = lnx::LibraryPath(directory, name);
  if (path.empty()) return nullptr;
  void* real = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (real == nullptr) return nullptr;
  return &loaded_.emplace(key, Loaded{key, real}).first->second;
}

void* FakeLibraries::Lookup(LibraryHandle library, std::string_view exportName) {
  const auto held = std::find_if(loaded_.begin(), loaded_.end(),
                                 [library](const auto& entry) { return &entry.second == library; });
  if (held == loaded_.end()) return nullptr;
  const Loaded& loaded = held->second;
  calls.push_back(loaded.name + ":" + std::string(exportName));
  if (loaded.real != nullptr) {
    // An empty name, or one with an embedded NUL, is refused before dlsym, which takes a C string.
    if (exportName.empty() || exportName.find('\0') != std::string_view::npos) return nullptr;
    return ::dlsym(loaded.real, std::string(exportName).c_str());
  }
  const auto table = tables.find(loaded.name);
  if (table == tables.end()) return nullptr;
  const auto entry = table->second.find(std::string(exportName));
  return entry == table->second.end() ? nullptr : entry->second;
}

}  // namespace os::fake
