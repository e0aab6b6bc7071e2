// Loading libraries and binding their exports by name.
#pragma once

#include <string>
#include <string_view>

namespace os {

using LibraryHandle = void*;  // null = none

class Libraries {
 public:
  virtual ~Libraries() = default;

  // Loads the library `name` (for example "eni_base") from the directory
  // of the running program, never from the working directory. Null on
  // failure. Libraries stay loaded until the process ends.
  virtual LibraryHandle Load(std::string_view name) = 0;

  // The address of an export, null when there is none.
  virtual void* Lookup(LibraryHandle library, std::string_view exportName) = 0;
};

}  // namespace os
