/*
 * Frames and unframes the control port's messages and reads and writes their flat JSON objects.
 * NetstringReader::Feed appends incoming bytes to a buffer, cuts off each complete
 * "<length>:<bytes>," frame and passes its body to a callback. JsonObject::Parse walks a body with
 * the anonymous Reader, a cursor over one string_view that checks its bounds at each step. Strings
 * are decoded to UTF-8 with malformed bytes replaced by U+FFFD, numbers are kept as written, and
 * nested objects and arrays are skipped with an explicit bracket stack. Netstring, JsonString and
 * CommandJson build the outgoing text.
 */
#include "gateway/ctrl_protocol.h"

#include <cstdio>
#include <vector>

namespace gateway {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t Utf8Length(std::string_view s, size_t at) {
  // Reads as unsigned so that comparisons against 0x80 and above work whatever the sign of char.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  size_t n = 0;
  uint32_t lowest = 0;
  // Plain ASCII is one byte.
  if (c < 0x80) return 1;
  // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which are
  // overlong.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    lowest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    lowest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed, so callers emit one U+FFFD and
  // go on at the next byte.
  if (at + n > s.size()) return 0;
  // Keeps the lead's payload bits: for n = 2 the mask is 0xFF >> 3 = 0x1F, for 3 it is 0x0F, for 4
  // it is 0x07.
  uint32_t value = c & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), surrogate halves, and values past
  // the range (F4 90 80 80 decodes to 0x110000).
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

// Encodes one code point; for example 0xE9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void AppendUtf8(std::string& out, uint32_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x800) {
    out += static_cast<char>(0xC0 | value >> 6);
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    out += static_cast<char>(0xE0 | value >> 12);
    out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | value >> 18);
    out += static_cast<char>(0x80 | (value >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (value >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (value & 0x3F));
  }
}

// A reader over one text; every step checks its bounds.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool done() const { return at_ >= s_.size(); }
  // Returns '\0' at the end, so callers can compare the next character without checking bounds
  // first.
  char peek() const { return done() ? '\0' : s_[at_]; }
  void SkipSpace() {
    while (!done() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool Take(char c) {
    if (peek() != c || done()) return false;
    ++at_;
    return true;
  }
  bool Word(std::string_view word) {
    // substr clamps to what is left, so a word cut off by the end compares unequal and the cursor
    // stays put.
    if (s_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // A string literal, the opening quote next; decoded into `out`.
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (!done()) {
      const unsigned char c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      // Raw control characters are not allowed inside a JSON string; they must come escaped.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!Escape(out)) return false;
        continue;
      }
      // Each malformed byte becomes one U+FFFD, and the scan resumes at the following byte.
      const size_t n = Utf8Length(s_, at_);
      if (n == 0) {
        out += kReplacement;
        ++at_;
      } else {
        out.append(s_.substr(at_, n));
        at_ += n;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  // Follows JSON's number grammar: an optional minus, then a single 0 or a run of digits, then an
  // optional fraction and an optional signed exponent.
  bool Number(std::string& out) {
    const size_t start = at_;
    Take('-');
    // A leading 0 takes only that digit, so in "012" the "12" is left unread and the caller fails
    // on it.
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    // A point must be followed by digits, so "1." fails.
    if (Take('.') && !Digits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++at_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    // out is written only on success, holding the text as written, such as "-1.5e3".
    out = std::string(s_.substr(start, at_ - start));
    return true;
  }

  // An object or array, the opening bracket next, skipped whole without
  // recursion.
  bool SkipNested(int depth) {
    // Holds the closer each open bracket expects, so "[}" fails on the mismatch.
    std::vector<char> open;
    std::string ignored;
    while (true) {
      SkipSpace();
      const char c = peek();
      if (done()) return false;
      if (c == '{' || c == '[') {
        // depth counts the levels already open around this value; ParseMembers passes 1, so with
        // kMaxDepth 32 at most 31 brackets nest inside a member.
        if (depth + static_cast<int>(open.size()) >= JsonObject::kMaxDepth) return false;
        open.push_back(c == '{' ? '}' : ']');
        ++at_;
      } else if (c == '}' || c == ']') {
        if (open.empty() || open.back() != c) return false;
        open.pop_back();
        ++at_;
        // Stops right after the outermost closer and leaves the rest of the text to the caller.
        if (open.empty()) return true;
      } else if (c == '"') {
        ignored.clear();
        if (!String(ignored)) return false;
      } else if (c == ',' || c == ':') {
        // Separators are passed over without checking where they stand; only bracket balance,
        // strings, literals and numbers are checked.
        ++at_;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!Word("true") && !Word("false") && !Word("null")) return false;
      } else {
        ignored.clear();
        // Anything else must read as a number, so a stray letter fails the whole value.
        if (!Number(ignored)) return false;
      }
    }
  }

 private:
  bool Digits() {
    const size_t start = at_;
    while (!done() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool Hex4(uint32_t& value) {
    // Four characters must be left, so the loop reads within bounds.
    if (at_ + 4 > s_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  bool Escape(std::string& out) {
    // Only String calls this, and it has already seen the backslash.
    ++at_;  // the backslash
    if (done()) return false;
    const char c = s_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    uint32_t unit = 0;
    if (!Hex4(unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF && s_.substr(at_, 2) == "\\u") {
      const size_t back = at_;
      at_ += 2;
      uint32_t low = 0;
      // A second escape without four hex digits fails the whole string.
      if (!Hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      // Steps back so that the second escape is decoded on its own on the next pass.
      at_ = back;  // a lone high half; the next escape stands alone
    }
    // An unpaired half has no UTF-8 form, so it becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDFFF) out += kReplacement;
    else AppendUtf8(out, unit);
    return true;
  }

  std::string_view s_;
  size_t at_ = 0;
};

}  // namespace

// ---- netstrings ----

bool NetstringReader::Feed(std::span<const uint8_t> bytes,
                           const std::function<void(std::string_view message)>& message) {
  // Once broken, no bytes are taken in until Reset.
  if (broken_) return false;
  buffer_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Marks the start of the first frame not yet handed over.
  size_t at = 0;
  while (at < buffer_.size()) {
    size_t length = 0;
    size_t digits = 0;
    size_t i = at;
    for (; i < buffer_.size() && buffer_[i] >= '0' && buffer_[i] <= '9'; ++i, ++digits) {
      length = length * 10 + static_cast<size_t>(buffer_[i] - '0');
      // Leading zeros count too: a length never ends otherwise.
      if (length > kMaxMessage || digits >= 9) {
        broken_ = true;
        break;
      }
    }
    if (broken_) break;
    // Only digits so far: wait for more bytes before judging the frame.
    if (i == buffer_.size()) break;  // the length is still coming
    // An empty length or a character other than ':' after the digits ("x:" or "12x") breaks the
    // stream.
    if (digits == 0 || buffer_[i] != ':') {
      broken_ = true;
      break;
    }
    const size_t start = i + 1;
    // For "5:hello," start is 2, so at least 2 + 5 + 1 = 8 bytes are needed, the last being ','.
    if (buffer_.size() < start + length + 1) break;  // the message is still coming
    if (buffer_[start + length] != ',') {
      broken_ = true;
      break;
    }
    // The handler may feed or reset this reader: it gets its own copy.
    const std::string one = buffer_.substr(start, length);
    // Moves past the frame before the handler runs.
    at = start + length + 1;
    message(one);
    // Stops at once if the stream was found broken while the handler ran.
    if (broken_) return false;
  }
  if (broken_) {
    // Nothing after a bad frame can be framed again, so the buffer is dropped.
    buffer_.clear();
    return false;
  }
  // Frames already handed over are removed; a partial frame stays for the next Feed.
  buffer_.erase(0, at);
  return true;
}

void NetstringReader::Reset() {
  buffer_.clear();
  broken_ = false;
}

std::string Netstring(std::string_view message) {
  // For example "hi" becomes "2:hi,".
  return std::to_string(message.size()) + ":" + std::string(message) + ",";
}

// ---- JSON ----

bool JsonObject::Parse(std::string_view text) {
  members_.clear();
  if (ParseMembers(text)) return true;
  // A failed parse leaves an empty object, never a partial one.
  members_.clear();
  return false;
}

bool JsonObject::ParseMembers(std::string_view text) {
  Reader r(text);
  r.SkipSpace();
  if (!r.Take('{')) return false;
  r.SkipSpace();
  if (!r.Take('}')) {
    while (true) {
      r.SkipSpace();
      std::string key;
      if (!r.String(key)) return false;
      r.SkipSpace();
      if (!r.Take(':')) return false;
      r.SkipSpace();
      JsonValue value;
      const char c = r.peek();
      if (c == '"') {
        value.kind = JsonValue::kString;
        if (!r.String(value.text)) return false;
      } else if (c == '{' || c == '[') {
        value.kind = JsonValue::kNested;
        // The 1 counts the enclosing object as one level.
        if (!r.SkipNested(1)) return false;
      } else if (r.Word("true")) {
        value.kind = JsonValue::kTrue;
      } else if (r.Word("false")) {
        value.kind = JsonValue::kFalse;
      } else if (r.Word("null")) {
        value.kind = JsonValue::kNull;
      } else {
        value.kind = JsonValue::kNumber;
        if (!r.Number(value.text)) return false;
      }
      // emplace does not overwrite an existing key, which is how the first value wins.
      members_.emplace(std::move(key), std::move(value));
      r.SkipSpace();
      if (r.Take('}')) break;
      if (!r.Take(',')) return false;
    }
  }
  r.SkipSpace();
  // Text after the closing brace, other than whitespace, fails the parse.
  return r.done();
}

std::string JsonObject::String(std::string_view key) const {
  const auto it = members_.find(key);
  if (it == members_.end() || it->second.kind != JsonValue::kString) return {};
  return it->second.text;
}

bool JsonObject::True(std::string_view key) const {
  const auto it = members_.find(key);
  // Only the literal true counts; a string "true" does not.
  return it != members_.end() && it->second.kind == JsonValue::kTrue;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else {
      // Bytes at 0x20 and above are copied when they form valid UTF-8; each malformed byte becomes
      // one U+FFFD.
      const size_t n = Utf8Length(text, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out + "\"";
}

std::string CommandJson(std::string_view command, std::string_view params, std::string_view token) {
  // For example ("dial", "123", "t1") gives {"command":"dial","params":"123","token":"t1"}.
  std::string out = "{\"command\":" + JsonString(command);
  if (!params.empty()) out += ",\"params\":" + JsonString(params);
  out += ",\"token\":" + JsonString(token) + "}";
  return out;
}

}  // namespace gateway
