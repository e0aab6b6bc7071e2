/*
 * Implements the shared line parsing, the help built from a command table and the script queue.
 * SplitWords, ParseInt and ParseSeconds turn a line into checked words and numbers. CheckUsage,
 * FindForm and HelpLines work from a table of CommandForm. ScriptQueue keeps lines in a deque and
 * runs one per timer turn through its runner, so Add never runs a line inside its caller. Once a
 * step asks to stop, the queue drops its lines and ignores later Adds.
 */
#include "sim/script.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "os/platform.h"

namespace sim {

bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error) {
  words.clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    // The check runs only at the start of a word and only before any word is read, so "dial #1"
    // keeps "#1" as a word.
    if (c == '#' && words.empty()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size()) {
      const char d = line[i];
      if (static_cast<unsigned char>(d) < 0x20 && d != '\t') {
        error = "control character in the line";
        return false;
      }
      if (!quoted && (d == ' ' || d == '\t')) break;
      // Quotes toggle anywhere in a word: a"b c"d gives the single word "ab cd", and "" gives an
      // empty word.
      if (d == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      // Escapes count only inside quotes and only for \" and \\; any other backslash is kept as it
      // is.
      if (quoted && d == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[i + 1];
        i += 2;
        continue;
      }
      word += d;
      ++i;
    }
    if (quoted) {
      error = "a quote is not closed";
      return false;
    }
    words.push_back(std::move(word));
  }
  return true;
}

bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  // At most 18 characters keeps the value below 10^18, so value * 10 + digit cannot overflow
  // int64.
  if (text.empty() || text.size() > 18) return false;
  const bool negative = text[0] == '-';
  const std::string_view digits = negative || text[0] == '+' ? text.substr(1) : text;
  if (digits.empty()) return false;
  int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

bool ParseSeconds(std::string_view text, uint32_t& ms) {
  constexpr int64_t kDay = 24 * 3600;
  const size_t dot = text.find('.');
  int64_t whole = 0;
  // ParseInt accepts a sign, so the sign is refused here: "+2" fails. Without a dot, substr takes
  // the whole text; ".5" fails because the whole part is empty.
  if (!ParseInt(text.substr(0, dot), 0, kDay, whole) || text[0] == '-' || text[0] == '+') return false;
  int64_t fraction = 0;
  if (dot != std::string_view::npos) {
    const std::string_view decimals = text.substr(dot + 1);
    if (decimals.empty() || decimals.size() > 3 || decimals[0] == '-' || decimals[0] == '+' ||
        !ParseInt(decimals, 0, 999, fraction))
      return false;
    // Scales the decimals to milliseconds: "0.5" reads 5 and becomes 500, and "1.25" gives 1250 ms
    // in all.
    for (size_t n = decimals.size(); n < 3; ++n) fraction *= 10;
  }
  const int64_t total = whole * 1000 + fraction;
  // The whole part may be 86400, so "86400.5" is refused here.
  if (total > kDay * 1000) return false;
  ms = static_cast<uint32_t>(total);
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& error) {
  constexpr size_t kMaxLine = 4096;
  constexpr size_t kMaxLines = 100000;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  lines.clear();
  std::string line;
  while (std::getline(file, line)) {
    // Drops the CR so that CRLF files read like LF files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine || line.find('\0') != std::string::npos || lines.size() >= kMaxLines) {
      error = path + ":" + std::to_string(lines.size() + 1) + ": not a line of text";
      return false;
    }
    lines.push_back(std::move(line));
  }
  if (file.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

std::vector<std::string> HelpLines(std::span<const CommandForm> commands, std::string_view prefix) {
  size_t width = 0;
  for (const CommandForm& c : commands)
    width = std::max(width, prefix.size() + std::string_view(c.name).size() + 1 + std::string_view(c.args).size());
  std::vector<std::string> lines;
  for (const CommandForm& c : commands) {
    std::string line = "  " + std::string(prefix) + c.name;
    if (*c.args != 0) line += std::string(" ") + c.args;
    line.resize(std::max(line.size(), width + 4), ' ');
    lines.push_back(line + c.help);
  }
  return lines;
}

void PrintLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int FailWith(const char* program, const std::string& why, int code) {
  std::fprintf(stderr, "%s: %s\n", program, why.c_str());
  return code;
}

bool CheckUsage(const CommandForm& form, std::string_view prefix, size_t args, std::string& error) {
  if (args >= form.minArgs && args <= form.maxArgs) return true;
  error = "usage: " + std::string(prefix) + form.name + (*form.args != 0 ? " " : "") + form.args;
  return false;
}

const CommandForm* FindForm(std::span<const CommandForm> commands, std::string_view name) {
  for (const CommandForm& c : commands)
    if (name == c.name) return &c;
  return nullptr;
}

ScriptQueue::~ScriptQueue() {
  if (timer_ != 0 && os::Installed()) os::timers().Kill(timer_);
}

void ScriptQueue::Add(std::string line) {
  if (stopped_) return;
  lines_.push_back(std::move(line));
  // A timer that is already running, whether a wait or a pending turn, is left alone, so lines
  // added during a wait are held back too.
  if (timer_ == 0) Schedule(1);
}

void ScriptQueue::Schedule(uint32_t ms) {
  if (timer_ != 0) os::timers().Kill(timer_);
  timer_ = os::timers().Start(std::max<uint32_t>(ms, 1), [this] { Turn(); });
}

void ScriptQueue::Turn() {
  // timer_ is cleared before the runner runs, so an Add from inside run_ schedules a turn, which
  // the Schedule below then replaces.
  os::timers().Kill(timer_);
  timer_ = 0;
  waiting_ = false;
  if (lines_.empty() || stopped_) return;
  const std::string line = std::move(lines_.front());
  lines_.pop_front();
  const Step step = run_(line);
  if (step.stop) {
    stopped_ = true;
    lines_.clear();
    return;
  }
  // waiting_ keeps idle() false during the wait, even when no lines are queued.
  if (step.waitMs != 0) {
    waiting_ = true;
    Schedule(step.waitMs);
  } else if (!lines_.empty()) {
    Schedule(1);
  }
}

}  // namespace sim
