// What the two simulator programs share: their command lines (words,
// quoted texts, comments, numbers and seconds), their help from one table,
// and the queue that runs the lines of a script and of the console one
// after the other on the loop, holding back what follows a wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/timers.h"

namespace sim {

// Where a program's lines of output go (without their line end).
using Output = std::function<void(const std::string& line)>;

enum class ParseResult : uint8_t {
  kCommand,  // a command was read
  kEmpty,    // a blank line or a comment
  kError,    // not a command; the reason is given
};

// Splits a line into words: blanks separate them, "double quotes" make one
// word of what they enclose (\" and \\ stand for " and \ inside), and a
// line whose first word begins with # is a comment (elsewhere # is a key of
// the keypad). False when a quote is left open or a control character
// appears.
bool SplitWords(std::string_view line, std::vector<std::string>& words, std::string& error);

// A decimal integer within [min, max], nothing else.
bool ParseInt(std::string_view text, int64_t min, int64_t max, int64_t& out);
// Seconds with up to three decimals ("2", "0.5"), at most a day, as ms.
bool ParseSeconds(std::string_view text, uint32_t& ms);
std::string Upper(std::string text);
// Bytes shown as text: control characters become '?'.
std::string Printable(std::string_view text);

// The lines of a script file. False, with the reason, when it cannot be
// read or is not a text of lines (a zero byte, a line over 4096 bytes).
bool ReadLines(const std::string& path, std::vector<std::string>& lines, std::string& error);

// One command of a program's language, for its help and its argument check.
struct CommandForm {
  const char* name;
  const char* args;  // as shown in the help, "" for none
  const char* help;
  uint8_t minArgs;
  uint8_t maxArgs;
};

// One command of a program's table: its form and what the program makes of it.
template <typename Kind>
struct CommandEntry {
  CommandForm form;
  Kind kind;
};

// The forms of a table, for the help.
template <typename Kind, size_t N>
std::vector<CommandForm> FormsOf(const CommandEntry<Kind> (&entries)[N]) {
  std::vector<CommandForm> forms;
  for (const CommandEntry<Kind>& e : entries) forms.push_back(e.form);
  return forms;
}

// The entry named `name`; null when the table has none.
template <typename Kind, size_t N>
const CommandEntry<Kind>* FindEntry(const CommandEntry<Kind> (&entries)[N], std::string_view name) {
  for (const CommandEntry<Kind>& e : entries)
    if (name == e.form.name) return &e;
  return nullptr;
}

// True when `args` arguments fit the form; otherwise false, with
// "usage: PREFIX NAME ARGS" in `error`.
bool CheckUsage(const CommandForm& form, std::string_view prefix, size_t args, std::string& error);

// One line on standard output, flushed at once: whoever watches reads it live.
void PrintLine(const std::string& line);
// "PROGRAM: WHY" on standard error; gives `code`, the exit code to end with.
int FailWith(const char* program, const std::string& why, int code);

// The help: one line per command, "  name args   text".
std::vector<std::string> HelpLines(std::span<const CommandForm> commands, std::string_view prefix = "");
// The form of `name`; null when the program has no such command.
const CommandForm* FindForm(std::span<const CommandForm> commands, std::string_view name);

// Runs lines in order from the loop's timers, never inside the caller (a
// program's sends can be waiting then): one line per turn, or the lines
// after a wait once it has passed.
class ScriptQueue {
 public:
  struct Step {
    uint32_t waitMs = 0;  // hold the next line back this long
    bool stop = false;    // run nothing more
  };
  using Runner = std::function<Step(const std::string& line)>;

  explicit ScriptQueue(Runner run) : run_(std::move(run)) {}
  ~ScriptQueue();
  ScriptQueue(const ScriptQueue&) = delete;
  ScriptQueue& operator=(const ScriptQueue&) = delete;

  void Add(std::string line);
  // Nothing queued and no wait running.
  bool idle() const { return lines_.empty() && !waiting_; }
  bool stopped() const { return stopped_; }

 private:
  void Schedule(uint32_t ms);
  void Turn();

  Runner run_;
  std::deque<std::string> lines_;
  os::TimerId timer_ = 0;
  bool waiting_ = false;
  bool stopped_ = false;
};

}  // namespace sim
