// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "typed_key.hpp"

using namespace std::string_literals;

namespace e2e {
namespace {

class FileCipher : public program_test {};

// Only "--help" standing alone prints help. With a second argument, and in other spellings such as
// "--HELP" or "-h", it is a path like any other. The statuses these cases expect are 1 for usage,
// 2 for a source that does not open and 5 for a key that is not a number.
TEST_F(FileCipher, CommandLineAndHelp) {
  const std::string name = subject().invocation_name();
  // The s suffix from std::string_literals keeps the embedded NUL and every byte after it; a plain
  // literal would end the std::string at the NUL.
  const std::string data = "plain\ntext\0with all bytes\xff\x80"s;
  // In "a dash is a path" the file "-h" holds "x", and the key 1 turns it into "y" (0x78 ^ 0x01 =
  // 0x79). After the width prompt the console shows just that byte.
  const std::vector<dialogue_case> cases = {
      {.name = "no arguments", .err = texts::usage(name), .status = 1},
      {.name = "three arguments",
       .args = {"a", "b", "c"},
       .input = "1\n",
       .err = texts::usage(name),
       .status = 1},
      {.name = "help", .args = {"--help"}, .out = texts::help(name)},
      {.name = "help in other case is a path",
       .args = {"--HELP"},
       .input = "1\n",
       .out = texts::key_dialogue,
       .err = texts::source_open_error,
       .status = 2},
      {.name = "a dash is a path",
       .args = {"-h"},
       .before = {{"-h", "x"}},
       .input = "1\n-1\n",
       .out = texts::key_dialogue + texts::width_prompt + "y"},
      {.name = "missing source after the key",
       .args = {"missing", "dst"},
       .input = key_typed,
       .out = texts::key_dialogue,
       .err = texts::source_open_error,
       .status = 2,
       .after = {{"dst", std::nullopt}}},
      {.name = "help then a target: a source like any other, encrypted with the key",
       .args = {"--help", "dst"},
       .before = {{"--help", data}},
       .input = key_typed,
       .out = texts::key_dialogue + texts::report("dst"),
       .after = {{"dst", reference::repeating_xor(data, key, 8)}}},
      {.name = "help then a target without a key: refused, not copied",
       .args = {"--help", "dst"},
       .before = {{"--help", data}},
       .input = "x\n",
       .out = texts::key_dialogue,
       .err = texts::key_not_a_number,
       .status = 5,
       .after = {{"dst", std::nullopt}}},
  };
  // Each case is run against the program on its own, and check_dialogue compares the console, the
  // status and the listed files with the case.
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// The cases fall into three groups: a new target written without a question, an existing target
// replaced after a yes, and an existing target kept after a no with status 3.
TEST_F(FileCipher, FileMode) {
  const std::string data = sample_bytes(1000);
  // This is the expected target for the typed key, XORed with a period of 8 bytes as every
  // expectation here is.
  const std::string secret = reference::repeating_xor(data, key, 8);
  const std::string old = "old target";
  // When the target already exists, the console shows the key dialogue followed by the overwrite
  // question.
  const std::string typed_then = texts::key_dialogue + texts::question;
  // A new target: `typed` is everything typed, `result` what the target holds.
  const auto written = [&](std::string name, const std::string& source, std::string typed,
                           const std::string& result) {
    // Because dst is absent, no question is asked and the report follows the key dialogue
    // directly. The source must be left as it was.
    return dialogue_case{.name = std::move(name),
                         .args = {"src", "dst"},
                         .before = {{"src", source}},
                         .input = std::move(typed),
                         .out = texts::key_dialogue + texts::report("dst"),
                         .after = {{"dst", result}, {"src", source}}};
  };
  // Over the old target: `asked` is what the console shows before the end.
  const auto replaced = [&](std::string name, std::string typed, const std::string& asked) {
    // Whatever the answers, a replaced target always ends up holding the data encrypted with the
    // key.
    return dialogue_case{.name = std::move(name),
                         .args = {"src", "dst"},
                         .before = {{"src", data}, {"dst", old}},
                         .input = std::move(typed),
                         .out = asked + texts::report("dst"),
                         .after = {{"dst", secret}}};
  };
  // Refusing leaves the old target byte for byte, and no report is printed.
  const auto kept = [&](std::string name, std::string typed, const std::string& asked) {
    return dialogue_case{.name = std::move(name),
                         .args = {"src", "dst"},
                         .before = {{"src", data}, {"dst", old}},
                         .input = std::move(typed),
                         .out = asked,
                         .err = texts::refused,
                         .status = 3,
                         .after = {{"dst", old}}};
  };
  // The question is asked three times, so three answers were read. In the cases below, T or t
  // means yes and N means no; any other character, "Y" included, makes the program ask again.
  const std::string asked_thrice = typed_then + texts::question_again + texts::question_again;
  // The key text is read as a signed 64-bit number. "-1" gives all ones, "+200" takes its sign,
  // and values past the range clamp to the limits 0x7FFF…F and 0x8000…0. A key that ends the input
  // with no newline leaves no answer, so the target is kept. Text after the key on the same line
  // is read as the answer.
  const std::vector<dialogue_case> cases = {
      written("target absent", data, key_typed, secret),
      written("empty source", "", key_typed, ""),
      written("key 0 copies", data, "0\n", data),
      written("negative key", data, "-1\n", reference::repeating_xor(data, ~0ull, 8)),
      written("key 1 to 255 changes every eighth byte", data, "+200\n",
              reference::repeating_xor(data, 200, 8)),
      written("clamped key is the limit", data, "-99999999999999999999\n",
              reference::repeating_xor(data, 0x8000000000000000ull, 8)),

      replaced("yes in lower case", key_typed + "t\n", typed_then),
      replaced("x, Y, then T on three lines", key_typed + "x\nY\nT\n", asked_thrice),
      replaced("Tak", key_typed + "Tak\n", typed_then),
      replaced("answer on the key's line", "81985529216486895 T\n", typed_then),

      kept("no", key_typed + "N\n", typed_then),
      kept("a word: one answer per character", key_typed + "abn\n", asked_thrice),
      {.name = "key clamped: the answer is still read",
       .args = {"src", "dst"},
       .before = {{"src", data}, {"dst", old}},
       .input = "99999999999999999999\nT\n",
       .out = typed_then + texts::report("dst"),
       .after = {{"dst", reference::repeating_xor(data, 0x7FFFFFFFFFFFFFFFull, 8)}}},
      kept("key clamped at the end of input: no answer", "99999999999999999999", typed_then),
      kept("input ends at the question", key_typed, typed_then),
      kept("input ends after the key's digits", "81985529216486895", typed_then),

      {.name = "same path",
       .args = {"src", "src"},
       .before = {{"src", data}},
       .input = key_typed,
       .out = texts::key_dialogue,
       .err = texts::same_file,
       .status = 4,
       .after = {{"src", data}}},
      {.name = "same file by another name",
       .args = {"src", "./src"},
       .before = {{"src", data}},
       .input = key_typed + "T\n",
       .out = texts::key_dialogue,
       .err = texts::same_file,
       .status = 4,
       .after = {{"src", data}}},
      {.name = "source is a directory",
       .args = {".", "dst"},
       .input = key_typed,
       .out = texts::key_dialogue,
       .err = texts::source_open_error,
       .status = 2,
       .after = {{"dst", std::nullopt}}},
      {.name = "target folder missing",
       .args = {"src", "no/dst"},
       .before = {{"src", data}},
       .input = key_typed,
       .out = texts::key_dialogue,
       .err = texts::target_open_error,
       .status = 4},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// File mode without a key would write the file as it is and report it
// encrypted: it ends before any file is touched.
TEST_F(FileCipher, FileModeNeedsAKey) {
  const std::string data = sample_bytes(100);
  const std::string old = "old target";
  // A key that is not a number ends the run with status 5, and both files stay as they were
  // before.
  const auto refused = [&](std::string name, const std::string& typed) {
    return dialogue_case{.name = std::move(name),
                         .args = {"src", "dst"},
                         .before = {{"src", data}, {"dst", old}},
                         .input = typed,
                         .out = texts::key_dialogue,
                         .err = texts::key_not_a_number,
                         .status = 5,
                         .after = {{"dst", old}, {"src", data}}};
  };
  // Empty input, blanks and a lone "-" all count as no number, while "0" is a real key that copies
  // the bytes. The "missing" case gets status 5 rather than 2, which shows the key is checked
  // before the source is opened.
  std::vector<dialogue_case> cases = {
      refused("a word", "haslo\nT\n"),
      refused("a letter typed for a digit", "l2345678\nT\n"),
      refused("a lone sign", "-\nT\n"),
      refused("no input at all", ""),
      refused("only blanks", "  \n\n"),
      {.name = "target absent: nothing is created",
       .args = {"src", "dst"},
       .before = {{"src", data}},
       .input = "x\n",
       .out = texts::key_dialogue,
       .err = texts::key_not_a_number,
       .status = 5,
       .after = {{"dst", std::nullopt}}},
      {.name = "before the source is opened",
       .args = {"missing", "dst"},
       .input = "x\n",
       .out = texts::key_dialogue,
       .err = texts::key_not_a_number,
       .status = 5,
       .after = {{"dst", std::nullopt}}},
      {.name = "an explicit 0 is a key",
       .args = {"src", "dst"},
       .before = {{"src", data}},
       .input = "0\n",
       .out = texts::key_dialogue + texts::report("dst"),
       .after = {{"dst", data}}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// A folder (or a link to one) can never take the bytes: refused before the
// question.
TEST_F(FileCipher, TargetIsADirectory) {
  // A directory and a symbolic link to one must both fail to open as a target with status 4. The
  // console ends after the key dialogue, so no question was asked.
  for (const char* target : {"dst", "link"}) {
    SCOPED_TRACE(target);
    const scratch_dir dir;
    dir.write("src", "data");
    std::filesystem::create_directory(dir.path() / "dst");
    // The link's target "dst" is relative, so it resolves inside the scratch directory.
    std::filesystem::create_directory_symlink("dst", dir.path() / "link");
    const auto result = subject().run({"src", target}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.out, subject().console(texts::key_dialogue));
    EXPECT_EQ(result.err, subject().console(texts::target_open_error));
    EXPECT_EQ(result.status, 4);
  }
}

// Off a terminal a name is data for the reader: its bytes go on exactly as
// given, escapes and all.
TEST_F(FileCipher, NamesReachAPipeAsGiven) {
  // The name holds control bytes, which Windows names cannot.
  if (subject().windows()) GTEST_SKIP() << "Windows names hold no control characters";
  const std::string hostile = "d\x1b]0;X\x07\x1b[2J\xC2\x9B\xFF";
  const scratch_dir dir;
  dir.write("src", "data");
  // Standard output is a pipe here, so the report is compared raw, without the subject().console
  // wrapping used in the other tests.
  const auto report = subject().run({"src", hostile}, key_typed, dir.path());
  EXPECT_EQ(report.out, texts::key_dialogue + texts::report(hostile));
  EXPECT_EQ(dir.read(hostile), reference::repeating_xor("data", key, 8));

  // The link to the program's own binary carries the same bytes, so the usage text has to echo the
  // invocation name exactly as given.
  const std::string link = (dir.path() / hostile).string() + "-link";
  std::filesystem::create_symlink(subject().command().back(), link);
  EXPECT_EQ(run_process({link}, "", dir.path()).err, texts::usage(link));
}

// Two names for one file, given in either order, must be refused as the same file with status 4
// before the question. Since "src" and "link" differ as paths, the check has to rest on the file
// itself and not on the names.
TEST_F(FileCipher, SameFileThroughLinks) {
  const std::string data = sample_bytes(100);
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    const scratch_dir dir;
    dir.write("src", data);
    if (symbolic)
      std::filesystem::create_symlink("src", dir.path() / "link");
    else
      std::filesystem::create_hard_link(dir.path() / "src", dir.path() / "link");
    for (const auto& args : {std::vector<std::string>{"src", "link"}, {"link", "src"}}) {
      const auto result = subject().run(args, key_typed + "T\n", dir.path());
      EXPECT_EQ(result.out, subject().console(texts::key_dialogue));
      EXPECT_EQ(result.err, subject().console(texts::same_file));
      EXPECT_EQ(result.status, 4);
      // The source stays untouched even though the input held a yes answer.
      EXPECT_EQ(dir.read("src"), data);
    }
  }
}

// /proc/self/mem opens, but reading it from offset 0 fails (nothing is
// mapped there): a source whose reads fail.
TEST_F(FileCipher, SourceReadErrorIsReported) {
  if (subject().windows()) GTEST_SKIP() << "/proc/self/mem is Linux's; Wine reads it for itself";
  // In display mode the key and the width ("5") are both read before the failing read is reported,
  // so both prompts appear.
  const std::vector<dialogue_case> cases = {
      {.name = "file mode",
       .args = {"/proc/self/mem", "dst"},
       .input = key_typed,
       .out = texts::key_dialogue,
       .err = texts::source_read_error,
       .status = 2},
      {.name = "display mode",
       .args = {"/proc/self/mem"},
       .input = key_typed + "5\n",
       .out = texts::key_dialogue + texts::width_prompt,
       .err = texts::source_read_error,
       .status = 2},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// With only read permission the target must not open. It keeps "kept", and the status is 4.
TEST_F(FileCipher, TargetWithoutWritePermission) {
  // Wine makes a file without write bits read-only, for root too.
  if (geteuid() == 0 && !subject().windows())
    GTEST_SKIP() << "running as root: permissions do not stop root";
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "kept");
  // 0444 clears every write bit, for the owner too.
  chmod((dir.path() / "dst").c_str(), 0444);
  const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.err, subject().console(texts::target_open_error));
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(dir.read("dst"), "kept");
}

// The output given again as the source with the same key reproduces the
// source, across block boundaries and at lengths that are no multiple of 8.
TEST_F(FileCipher, RoundTrip) {
  // Sizes 1 and 7 are shorter than one 8-byte key period. The third is 2 × 262144 + 13 = 524301
  // bytes, which leaves 5 over a multiple of 8.
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{262144 * 2 + 13}}) {
    SCOPED_TRACE(size);
    const scratch_dir dir;
    const std::string data = sample_bytes(size);
    dir.write("src", data);
    // The returned callback deletes the named target before each run. The input holds only the
    // key, with no answer, so a target left over from an earlier size would raise the question and
    // be refused at the end of input.
    const auto remove = [&](const char* name) {
      return [&dir, name] { std::filesystem::remove(dir.path() / name); };
    };
    // If the first pass fails, the ASSERT ends this size, since the second pass reads "mid".
    ASSERT_EQ(subject().run({"src", "mid"}, key_typed, dir.path(), remove("mid")).status, 0);
    EXPECT_EQ(dir.read("mid"), reference::repeating_xor(data, key, 8));
    // Encrypting "mid" with the same key has to give back the original bytes.
    ASSERT_EQ(subject().run({"mid", "back"}, key_typed, dir.path(), remove("back")).status, 0);
    EXPECT_EQ(dir.read("back"), data);
  }
}

}  // namespace
}  // namespace e2e
