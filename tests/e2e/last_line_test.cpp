// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dialogue_case.hpp"
#include "tmux_screen.hpp"

// However a run ends, what comes next (the prompt of a shell that does not
// start a line itself: a POSIX shell's, PowerShell's) starts a line of its
// own. The cursor stands at the start of the line below the program's last
// words: one line break after them, also when standard error's words came
// after standard output's. On Linux on a terminal, under Wine on the
// Windows console it gives the program.
namespace e2e {
namespace {

class LastLine : public tmux_test {};

TEST_F(LastLine, TheCursorEndsAtTheStartOfALine) {
  struct ending {
    std::string name;
    const char* program = E2E_FILE_CIPHER;
    std::vector<std::string> args{};
    std::map<std::string, std::string> before{};
    // Each answer typed, and Enter pressed, once the screen shows its prompt.
    std::vector<std::pair<std::string, std::string>> answers{};
    std::string last;  // the program's last words
  };
  const std::pair<std::string, std::string> key = {"807):", "5"};
  const std::pair<std::string, std::string> no_key = {"807):", "0"};
  const std::vector<ending> endings = {
      {.name = "a written target",
       .args = {"src", "dst"},
       .before = {{"src", "abc"}},
       .answers = {key},
       .last = "ten sam klucz."},
      {.name = "a refused overwrite, after the question on standard output",
       .args = {"src", "dst"},
       .before = {{"src", "abc"}, {"dst", "old"}},
       .answers = {key, {"T/N:", "n"}},
       .last = "nadpisać zabroniono"},
      {.name = "a missing source",
       .args = {"missing"},
       .answers = {key},
       .last = "otwarcia pliku."},
      {.name = "a usage error", .last = " --help"},
      {.name = "display mode",
       .args = {"src"},
       .before = {{"src", "abcdefghij"}},
       .answers = {no_key, {"niu:", "4"}},
       .last = "hij"},
      {.name = "display mode, data that ends its own line",
       .args = {"src"},
       .before = {{"src", "abcdefghij\n"}},
       .answers = {no_key, {"niu:", "0"}},
       .last = "abcdefghij"},
      {.name = "text_cipher",
       .program = E2E_TEXT_CIPHER,
       .answers = {{"kluczem:", "0 word"}},
       .last = "wynik: word"},
      {.name = "text_cipher_cp852",
       .program = E2E_TEXT_CIPHER_CP852,
       .answers = {{"kluczem:", "0 word"}},
       .last = "wynik: word"},
      {.name = "text_cipher without a word, after a key that is no number",
       .program = E2E_TEXT_CIPHER,
       .answers = {{"kluczem:", "x"}},
       .last = "Brak tekstu do zaszyfrowania."},
  };
  for (const auto& e : endings) {
    SCOPED_TRACE(e.name);
    load(e.program);
    if (IsSkipped()) return;
    const scratch_dir dir;
    for (const auto& [name, bytes] : e.before) dir.write(name, bytes);
    const tmux_screen screen(subject().command(e.args), dir.path());
    for (const auto& [prompt, answer] : e.answers) {
      ASSERT_NE(screen.wait_for(prompt).find(prompt), std::string::npos) << screen.capture();
      screen.type(answer);
      screen.enter();
    }
    const auto [cursor, below] = screen.cursor_after(e.last);
    EXPECT_EQ(cursor, below) << screen.capture();
  }
}

}  // namespace
}  // namespace e2e
