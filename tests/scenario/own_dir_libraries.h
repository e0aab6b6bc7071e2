// The libraries service of the scenario tests: the real .so files built
// beside the test program, loaded by name from the program's own directory
// as the phone program loads them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "os/libraries.h"

namespace kt_scenario {

class OwnDirLibraries : public os::Libraries {
 public:
  os::LibraryHandle Load(std::string_view name) override;
  void* Lookup(os::LibraryHandle library, std::string_view exportName) override;

  // A library that is "not there": its loads fail.
  std::set<std::string> missing;
  // Successful loads by name.
  std::map<std::string, int> loads;
};

}  // namespace kt_scenario
