// Libraries for tests: tables of exports that a test makes up, and
// optionally the real libraries from a directory the test names. Plug it
// into FakePlatform::services.libraries.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "os/libraries.h"

namespace os::fake {

class FakeLibraries final : public Libraries {
 public:
  using Exports = std::map<std::string, void*>;

  // Libraries by name ("eni_base"), each a table of its exports by name.
  std::map<std::string, Exports> tables;
  // When not empty: a name without a table is loaded for real from
  // "<directory>/<name>.so" (an absolute path).
  std::string directory;
  // Names that fail to load, whatever else is there.
  std::vector<std::string> failing;

  // Every Load and Lookup, in order ("eni_base", "eni_base:ENI_Init").
  std::vector<std::string> calls;

  LibraryHandle Load(std::string_view name) override;
  void* Lookup(LibraryHandle library, std::string_view exportName) override;

 private:
  struct Loaded {
    std::string name;
    void* real = nullptr;  // null: its exports are in `tables`
  };
  // By name; a handle is the address of its entry.
  std::map<std::string, Loaded> loaded_;
};

}  // namespace os::fake
