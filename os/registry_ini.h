// The registry stand-in: machine settings kept in an INI text, one section
// per key named by its full path, one "name=data" line per value.
//
//   ; comment            # comment too
//   [HKEY_LOCAL_MACHINE\software\skype\rudir]
//   skypepath=/usr/bin/skype --silent
//
// Reading rules (every input gives one of these outcomes, never more):
// - Lines end at "\n"; a "\r" before it is dropped. Blanks (space, tab)
//   around a line, a section name, a value name and its data are dropped.
// - A blank line and a line whose first non-blank is ';' or '#' say
//   nothing.
// - "[path]" starts the key `path`. A line that starts with '[' but is not
//   a whole "[path]" with a non-empty path is malformed: it ends the
//   current key, and the lines up to the next good section belong to none.
// - "name=data" adds a value to the current key: the name is what comes
//   before the first '=', the data everything after it, taken as it
//   stands (quotes included). A line without '=' or with an empty name,
//   and a value before any section, is skipped.
// - Key paths and value names compare without regard to the case of ASCII
//   letters, as in the registry. A key that appears twice collects the
//   values of both sections; of two values with the same name the first
//   stays and the later one is skipped.
// - A key exists only where the text has its section; the keys above it
//   are not implied.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/settings.h"

namespace os {

struct RegistryValue {
  std::string name;
  std::string data;
};

struct RegistryKey {
  std::string path;  // full path, as the first section that named it wrote it
  std::vector<RegistryValue> values;
};

// The root that OpenMachineKey's paths are under, with its separator.
inline constexpr std::string_view kMachineRoot = "HKEY_LOCAL_MACHINE\\";

// The largest registry text that is read at all. A larger file counts as
// no registry (no key opens): reading only its head could cut a value in
// the middle and hand out a wrong command line.
inline constexpr size_t kRegistryMaxBytes = size_t{1} << 20;

// ASCII letters compare without regard to case; every other byte exactly.
bool SameNameIgnoringCase(std::string_view a, std::string_view b);

// The keys of a registry text, in the order their sections first appear.
std::vector<RegistryKey> ParseRegistryIni(std::string_view text);

// The key with the full path `path` (case does not matter); null if none.
const RegistryKey* FindRegistryKey(const std::vector<RegistryKey>& keys, std::string_view path);

// The value at `index` of `key`, as the registry enumerates it: the name
// must fit `nameCapacity` with its terminating zero, the data must fit
// `dataCapacity` bytes with its terminating zero (a string value counts
// it). False, with `name` and `data` cleared, past the last value and
// when either does not fit.
bool EnumRegistryValue(const RegistryKey& key, size_t index, size_t nameCapacity, size_t dataCapacity,
                       std::string& name, std::string& data);

// The open keys of a settings service. Each handle holds its own copy of
// the key as it was when opened; handles that were not handed out here (or
// were closed) are refused.
class OpenRegistryKeys {
 public:
  SettingsKey Open(RegistryKey key);
  void Close(SettingsKey key);
  bool Enum(SettingsKey key, size_t index, size_t nameCapacity, size_t dataCapacity, std::string& name,
            std::string& data) const;
  size_t count() const { return open_.size(); }

 private:
  std::map<SettingsKey, std::unique_ptr<RegistryKey>> open_;
};

}  // namespace os
