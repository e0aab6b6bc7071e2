/*
 * Turns an INI text into registry keys and serves their values the way the registry enumerates
 * them. ParseRegistryIni folds names to lowercase ASCII to merge repeated sections and to keep
 * only the first of two values with the same name. OpenRegistryKeys owns a heap copy of each
 * opened key and uses that copy's address as its handle.
 */
#include "os/registry_ini.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace os {
namespace {

// Only A–Z fold, so UTF-8 bytes and other non-ASCII names compare exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

}  // namespace

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::vector<RegistryKey> ParseRegistryIni(std::string_view text) {
  std::vector<RegistryKey> keys;
  // Folded names seen so far, so that a large text parses in linear time.
  std::unordered_map<std::string, size_t> keyIndex;
  // Runs parallel to `keys`: entry i holds the folded value names of keys[i].
  std::vector<std::unordered_set<std::string>> valueNames;
  // An index, not a pointer: adding a key may move the others.
  constexpr size_t kNoKey = static_cast<size_t>(-1);
  size_t current = kNoKey;

  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When the last line has no '\n', npos consumes the rest: "a\nb" yields "a", then "b", then
    // ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      // Reset before validity is checked, so a malformed header such as "[x" or "[ ]" leaves the
      // following values without a key.
      current = kNoKey;
      if (line.size() < 3 || line.back() != ']') continue;
      const std::string_view path = Trim(line.substr(1, line.size() - 2));
      if (path.empty()) continue;
      // emplace leaves an existing entry alone, so a repeated section reopens the first key's
      // index and the path keeps its first spelling.
      const auto [it, added] = keyIndex.emplace(Folded(path), keys.size());
      if (added) {
        keys.push_back(RegistryKey{std::string(path), {}});
        valueNames.emplace_back();
      }
      current = it->second;
      continue;
    }

    if (current == kNoKey) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, equals));
    if (name.empty()) continue;
    // insert reports false for a name already seen, so the earlier value stays.
    if (valueNames[current].insert(Folded(name)).second)
      keys[current].values.push_back(RegistryValue{std::string(name), std::string(Trim(line.substr(equals + 1)))});
  }
  return keys;
}

// Linear search that returns the first match; the parser never produces two keys with the same
// folded path.
const RegistryKey* FindRegistryKey(const std::vector<RegistryKey>& keys, std::string_view path) {
  for (const RegistryKey& key : keys)
    if (SameNameIgnoringCase(key.path, path)) return &key;
  return nullptr;
}

bool EnumRegistryValue(const RegistryKey& key, size_t index, size_t nameCapacity, size_t dataCapacity,
                       std::string& name, std::string& data) {
  name.clear();
  data.clear();
  if (index >= key.values.size()) return false;
  const RegistryValue& value = key.values[index];
  // Written this way round, no capacity can overflow the comparison.
  if (value.name.size() >= nameCapacity || value.data.size() >= dataCapacity) return false;
  name = value.name;
  data = value.data;
  return true;
}

SettingsKey OpenRegistryKeys::Open(RegistryKey key) {
  auto held = std::make_unique<RegistryKey>(std::move(key));
  // The map owns the key through unique_ptr, so this address stays valid while other handles are
  // added or erased.
  SettingsKey handle = held.get();
  open_.emplace(handle, std::move(held));
  return handle;
}

void OpenRegistryKeys::Close(SettingsKey key) { open_.erase(key); }

bool OpenRegistryKeys::Enum(SettingsKey key, size_t index, size_t nameCapacity, size_t dataCapacity,
                            std::string& name, std::string& data) const {
  const auto it = open_.find(key);
  // Covers handles that were closed or never handed out, clearing both texts the same way
  // EnumRegistryValue does.
  if (it == open_.end()) {
    name.clear();
    data.clear();
    return false;
  }
  return EnumRegistryValue(*it->second, index, nameCapacity, dataCapacity, name, data);
}

}  // namespace os
