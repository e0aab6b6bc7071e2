// Machine settings, stored as keys with named values (the registry).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

using SettingsKey = void*;  // null = none

class Settings {
 public:
  virtual ~Settings() = default;

  // Opens a key under the machine root by its path ("software\\skype\\rudir");
  // paths compare without regard to case. Null when there is no such key.
  virtual SettingsKey OpenMachineKey(std::string_view path) = 0;
  virtual void CloseKey(SettingsKey key) = 0;

  // The value at `index`. Its name must fit `nameCapacity` with a
  // terminating zero, and its data `dataCapacity` bytes with a terminating
  // zero (a string value's data counts it, as the registry stores it).
  // False, with both texts cleared, past the last value, when the name or
  // data does not fit the capacities, and for a key that is not open.
  virtual bool EnumValue(SettingsKey key, size_t index, size_t nameCapacity,
                         size_t dataCapacity, std::string& name, std::string& data) = 0;
};

}  // namespace os
