// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"

using namespace std::string_literals;

namespace e2e {
namespace {

// One compiled variant of the program under test; every test of the suite runs once against each.
struct build {
  const char* name;
  const char* path;
  std::string key_prompt;
  std::string write_error;  // in the key prompt's encoding
};

// Only the key prompt and the write error differ in bytes between builds, so the UTF-8 build's
// write error is spelled here as a UTF-8 literal while the other takes the converted text.
const build builds[] = {
    {"text_cipher", E2E_TEXT_CIPHER, texts::key_prompt_utf8, "\nBłąd zapisu."},
    {"text_cipher_cp852", E2E_TEXT_CIPHER_CP852, texts::key_prompt_cp852, texts::write_error},
};

// Lets googletest show a parameter by its name in messages instead of dumping the struct's bytes.
void PrintTo(const build& b, std::ostream* os) { *os << b.name; }

class TextCipher : public program_test, public ::testing::WithParamInterface<build> {
 protected:
  void SetUp() override { load(GetParam().path); }
};

TEST_P(TextCipher, Dialogue) {
  // Both prompts come out in every case, and a failing case expects only them on standard output.
  const std::string prompts = GetParam().key_prompt + texts::text_prompt;
  // The expected output shows one digit per byte of the word, counting 0 to 3 and then starting
  // over, so six bytes give "012301".
  const auto result_line = [&](const std::string& digits, const std::string& result) {
    return prompts + digits + "wynik: " + result + "\n";
  };
  // The cases expect keys taken as 32-bit values: -2 becomes 0xFFFFFFFE, 3000000000 is clamped to
  // 0x7FFFFFFF, and 16909060 is 0x01020304.
  const auto transformed = [](const std::string& word, unsigned long long key) {
    return reference::repeating_xor(word, key, 4);
  };
  // Key 97 against "ab" turns 'a' (97) into a zero byte and leaves 'b', so the first byte meets
  // the key's low byte; key 104 against 'b' (98) gives 10, a line feed. The s suffix keeps
  // embedded zero bytes in these strings.
  const std::vector<dialogue_case> cases = {
      {.name = "five bytes",
       .input = "16909060\nhello\n",
       .out = result_line("01230", transformed("hello", 0x01020304))},
      {.name = "only the first of two words",
       .input = "7\nabc def\n",
       .out = result_line("012", transformed("abc", 7))},
      {.name = "key 0", .input = "0\nword\n", .out = result_line("0123", "word")},
      {.name = "a byte equal to its key byte gives a zero byte",
       .input = "97\nab\n",
       .out = result_line("01", "\0b"s)},
      {.name = "negative key",
       .input = "-2\nabcdef\n",
       .out = result_line("012301", transformed("abcdef", 0xFFFFFFFEull))},
      {.name = "key clamped: the word is still read",
       .input = "3000000000\nabc\n",
       .out = result_line("012", transformed("abc", 0x7FFFFFFF))},
      {.name = "key clamped at the end of input: no word",
       .input = "-3000000000",
       .out = prompts,
       .err = texts::no_text,
       .status = 1},
      {.name = "number and word on one line",
       .input = "5 xyz\n",
       .out = result_line("012", transformed("xyz", 5))},
      {.name = "number and word without a blank",
       .input = "5xyz\n",
       .out = result_line("012", transformed("xyz", 5))},
      {.name = "bytes above 127 and a zero byte belong to the word",
       .input = "1 \x80\xff\0z tail\n"s,
       .out = result_line("0123", transformed("\x80\xff\0z"s, 1))},
      {.name = "word at the end of input without a line break",
       .input = "1\nab",
       .out = result_line("01", transformed("ab", 1))},
      {.name = "key not a number",
       .input = "abc\ndef\n",
       .out = prompts,
       .err = texts::no_text,
       .status = 1},
      {.name = "input ends at the key prompt", .out = prompts, .err = texts::no_text, .status = 1},
      {.name = "input ends at the text prompt",
       .input = "42\n",
       .out = prompts,
       .err = texts::no_text,
       .status = 1},
      {.name = "result holds a line feed", .input = "104\nb\n", .out = result_line("0", "\n")},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// A result that never reached standard output is a failure, not a success.
TEST_P(TextCipher, ClosedOutputIsAWriteError) {
  // The shell's exec with >&- starts the program with standard output closed, and "sh" fills $0 so
  // the program's own words become "$@".
  const auto argv = with_args({"/bin/sh", "-c", "exec \"$@\" >&-", "sh"}, subject().command());
  const auto result = subject().launch(argv, "123 hello\n", "/");
  EXPECT_EQ(result.err, subject().console(GetParam().write_error));
  EXPECT_EQ(result.status, 4);
}

// A caller that reads each prompt before it answers gets it before the
// program waits: no prompt stays behind in a pipe's buffer.
TEST_P(TextCipher, EachPromptReachesAPipeBeforeTheProgramWaits) {
  conversation talk(subject().command(), "/");
  // The prompt must be readable while the program still waits for the key, not only once it exits.
  ASSERT_TRUE(talk.wait_for(subject().console(GetParam().key_prompt)));
  talk.answer("7\n");
  ASSERT_TRUE(talk.wait_for(subject().console(texts::text_prompt)));
  talk.answer("abc\n");
  const auto result = talk.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            subject().console(GetParam().key_prompt + texts::text_prompt +
                              "012wynik: " + reference::repeating_xor("abc", 7, 4) + "\n"));
}

// The name generator gives each instance the build's name, so results read like
// "Builds/TextCipher.Dialogue/text_cipher".
INSTANTIATE_TEST_SUITE_P(Builds, TextCipher, ::testing::ValuesIn(builds),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace e2e
