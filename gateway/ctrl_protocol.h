// What travels on baresip's control port (ctrl_tcp): netstrings
// ("<length>:<bytes>,") carrying one JSON object each. The objects are
// flat: a command {"command","params","token"}, a response {"response":
// true,"ok","data","token"} or an event {"event":true,"type","class",
// "id","param",...}. Everything read here comes from another program and
// is checked: a stream that breaks the netstring framing is given up, an
// object that is not JSON is dropped, members that are not plain values
// are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace gateway {

// Cuts a byte stream into netstrings.
class NetstringReader {
 public:
  // Messages longer than this break the stream (baresip's longest, a
  // listing, stays far below).
  static constexpr size_t kMaxMessage = 256 * 1024;

  // Takes the next bytes and hands over every message completed by them,
  // in order. False once the stream is broken (a length that is no
  // number or too long, a message not followed by ","): nothing after
  // that point can be trusted, and Feed stays false until Reset.
  bool Feed(std::span<const uint8_t> bytes, const std::function<void(std::string_view message)>& message);
  void Reset();
  bool broken() const { return broken_; }

 private:
  std::string buffer_;
  bool broken_ = false;
};

std::string Netstring(std::string_view message);

// One JSON value of a flat object: strings decoded to UTF-8 (bytes that
// are not UTF-8 become U+FFFD), numbers as written, literals as words.
struct JsonValue {
  enum Kind : uint8_t { kString, kNumber, kTrue, kFalse, kNull, kNested };
  Kind kind = kNull;
  std::string text;
};

// A JSON object whose members are plain values; a member given twice
// keeps its first value. Nested objects and arrays are skipped (kept as
// kNested without their content).
class JsonObject {
 public:
  // False when `text` is not one JSON object (whitespace around it is
  // allowed), or nests deeper than kMaxDepth.
  bool Parse(std::string_view text);

  // The member's text when it is a string, else empty.
  std::string String(std::string_view key) const;
  bool Has(std::string_view key) const { return members_.count(std::string(key)) != 0; }
  bool True(std::string_view key) const;
  const std::map<std::string, JsonValue, std::less<>>& members() const { return members_; }

  static constexpr int kMaxDepth = 32;

 private:
  bool ParseMembers(std::string_view text);
  std::map<std::string, JsonValue, std::less<>> members_;
};

// A command as ctrl_tcp takes it. Params and token are always strings:
// baresip 1.0 crashes on anything else. Empty params are left out.
std::string CommandJson(std::string_view command, std::string_view params, std::string_view token);

// A JSON string literal of `text`; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace gateway
