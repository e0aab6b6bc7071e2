/*
 * Edits the in-memory key list and opens keys from it through open_, which counts them until
 * CloseKey.
 */
#include "os/fake/settings.h"

namespace os::fake {

void FakeSettings::Set(std::string_view keyPath, std::string_view name, std::string_view data) {
  RegistryKey* key = nullptr;
  for (RegistryKey& each : keys)
    if (SameNameIgnoringCase(each.path, keyPath)) key = &each;
  if (key == nullptr) key = &keys.emplace_back(RegistryKey{std::string(keyPath), {}});
  for (RegistryValue& value : key->values)
    if (SameNameIgnoringCase(value.name, name)) {
      value.data = std::string(data);
      return;
    }
  key->values.push_back(RegistryValue{std::string(name), std::string(data)});
}

SettingsKey FakeSettings::OpenMachineKey(std::string_view path) {
  // An empty path opens nothing, and a path with no key in the list also yields null.
  if (path.empty()) return nullptr;
  const RegistryKey* key = FindRegistryKey(keys, path);
  return key == nullptr ? nullptr : open_.Open(*key);
}

}  // namespace os::fake
