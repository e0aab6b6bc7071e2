// Command lines split into program and arguments, as a shell would without
// expanding anything.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/linux/processes.h"

namespace {

using Words = std::vector<std::string>;

struct SplitCase {
  std::string line;
  std::optional<Words> words;  // nullopt: refused
};

TEST(SplitCommandLine, Table) {
  const SplitCase cases[] = {
      {"/usr/bin/skype", Words{"/usr/bin/skype"}},
      {"  skype\t--minimized \n", Words{"skype", "--minimized"}},
      {"skype  a   b", Words{"skype", "a", "b"}},
      // Quoting keeps blanks; adjacent pieces form one word.
      {"'/opt/my skype/skype' --x", Words{"/opt/my skype/skype", "--x"}},
      {"\"/opt/my skype/skype\"", Words{"/opt/my skype/skype"}},
      {"a'b c'\"d e\"f", Words{"ab cd ef"}},
      {"x '' \"\"", Words{"x", "", ""}},
      // Single quotes keep everything, backslashes and double quotes too.
      {R"(x 'a\"b\\c')", Words{"x", R"(a\"b\\c)"}},
      // Inside double quotes a backslash escapes only $ ` " and itself.
      {R"(x "a\"b" "c\\d" "e\nf" "\$\`")", Words{"x", "a\"b", "c\\d", "e\\nf", "$`"}},
      // Outside quotes it keeps any next character.
      {R"(x a\ b \'c \\)", Words{"x", "a b", "'c", "\\"}},
      {"x a\\\nb", Words{"x", "ab"}},
      {"x \"a\\\nb\"", Words{"x", "ab"}},
      // No shell: its characters are plain text.
      {"skype | rm -rf ~ ; $HOME > `x` &", Words{"skype", "|", "rm", "-rf", "~", ";", "$HOME", ">", "`x`", "&"}},
      // C:\ style paths survive when quoted singly.
      {R"('C:\Program Files\Skype\Skype.exe' /nosplash)", Words{R"(C:\Program Files\Skype\Skype.exe)", "/nosplash"}},
      // Refused: nothing to start, open quotes, a final backslash, zero bytes.
      {"", std::nullopt},
      {" \t\n", std::nullopt},
      {"skype 'open", std::nullopt},
      {"skype \"open", std::nullopt},
      {"skype \"open\\\"", std::nullopt},
      {"'", std::nullopt},
      {"skype \\", std::nullopt},
      {std::string("sky\0pe", 6), std::nullopt},
      {std::string("'a\0b'", 5), std::nullopt},
  };
  for (const SplitCase& c : cases) {
    Words words{"stale"};
    EXPECT_EQ(os::lnx::SplitCommandLine(c.line, words), c.words.has_value()) << c.line;
    EXPECT_EQ(words, c.words.value_or(Words{})) << c.line;
  }
}

TEST(SplitCommandLine, OddQuotingNeverBreaksIt) {
  // Every line of up to five characters from the quoting alphabet.
  const std::string alphabet = "a '\"\\\n";
  std::string line;
  std::vector<std::string> words;
  std::function<void(size_t)> all = [&](size_t left) {
    // Either words to start, or nothing at all.
    const bool ok = os::lnx::SplitCommandLine(line, words);
    EXPECT_NE(ok, words.empty()) << line;
    if (left == 0) return;
    for (char c : alphabet) {
      line.push_back(c);
      all(left - 1);
      line.pop_back();
    }
  };
  all(5);
}

}  // namespace
