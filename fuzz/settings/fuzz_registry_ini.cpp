// Any text through the registry reader, then every key opened and every
// value enumerated as the program does. Checks what the reader promises:
// keys and value names are unique without regard to case, names and paths
// are trimmed and non-empty, nothing holds a line break, and enumeration
// respects the capacities.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "os/registry_ini.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Clean(std::string_view text) {
  return !text.empty() && text.find('\n') == std::string_view::npos && text.front() != ' ' &&
         text.front() != '\t' && text.back() != ' ' && text.back() != '\t';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<os::RegistryKey> keys = os::ParseRegistryIni(text);
  for (size_t k = 0; k < keys.size(); ++k) {
    const os::RegistryKey& key = keys[k];
    Check(Clean(key.path));
    Check(os::FindRegistryKey(keys, key.path) == &key);
    for (size_t other = k + 1; other < keys.size(); ++other)
      Check(!os::SameNameIgnoringCase(key.path, keys[other].path));
    for (size_t v = 0; v < key.values.size(); ++v) {
      const os::RegistryValue& value = key.values[v];
      Check(Clean(value.name));
      Check(value.name.find('=') == std::string::npos);
      Check(value.data.find('\n') == std::string::npos);
      for (size_t other = v + 1; other < key.values.size(); ++other)
        Check(!os::SameNameIgnoringCase(value.name, key.values[other].name));
    }

    os::OpenRegistryKeys open;
    os::SettingsKey handle = open.Open(key);
    std::string name;
    std::string value;
    size_t index = 0;
    for (; open.Enum(handle, index, 128, 256, name, value); ++index) {
      Check(name.size() < 128 && value.size() < 256);
      Check(name == key.values[index].name && value == key.values[index].data);
    }
    Check(index <= key.values.size());
    open.Close(handle);
    Check(!open.Enum(handle, 0, 128, 256, name, value) && name.empty() && value.empty());
  }
  return 0;
}
