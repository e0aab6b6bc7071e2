// Machine settings in memory for tests: keys and values as a test sets
// them, read with the same rules as the registry stand-in file. Plug it
// into FakePlatform::services.settings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "os/registry_ini.h"
#include "os/settings.h"

namespace os::fake {

class FakeSettings final : public Settings {
 public:
  // Keys under the machine root, by their path below it
  // ("software\\skype\\rudir"); values in enumeration order.
  std::vector<RegistryKey> keys;

  // Sets a value as the registry does: a value of that name (any case)
  // gets the new data, else the value is added, with its key if new.
  void Set(std::string_view keyPath, std::string_view name, std::string_view data);
  // Keys the program opened and has not closed.
  size_t openKeys() const { return open_.count(); }

  SettingsKey OpenMachineKey(std::string_view path) override;
  void CloseKey(SettingsKey key) override { open_.Close(key); }
  bool EnumValue(SettingsKey key, size_t index, size_t nameCapacity, size_t dataCapacity, std::string& name,
                 std::string& data) override {
    return open_.Enum(key, index, nameCapacity, dataCapacity, name, data);
  }

 private:
  OpenRegistryKeys open_;
};

}  // namespace os::fake
