#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "dialogue_case.hpp"
#include "texts.hpp"

using namespace std::string_literals;

namespace e2e {
namespace {

// Key bytes EF CD AB 89 67 45 23 01, least significant first.
constexpr unsigned long long key = 0x0123456789ABCDEFull;
const std::string key_typed = "81985529216486895\n";

class FileCipher : public program_test {
 protected:
  void SetUp() override { load(E2E_FILE_CIPHER); }
};

TEST_F(FileCipher, CommandLineAndHelp) {
  const std::string name = subject().invocation_name();
  const std::string data = "plain\ntext\0with all bytes\xff\x80"s;
  const std::vector<dialogue_case> cases = {
      {"no arguments", {}, {}, "", "", texts::usage(name), 1, {}},
      {"three arguments", {"a", "b", "c"}, {}, "1\n", "", texts::usage(name), 1, {}},
      {"help", {"--help"}, {}, "", texts::help(name), "", 0, {}},
      {"help in other case is a path",
       {"--HELP"},
       {},
       "1\n",
       texts::key_dialogue,
       texts::source_open_error,
       2,
       {}},
      {"a dash is a path",
       {"-h"},
       {{"-h", "x"}},
       "1\n-1\n",
       texts::key_dialogue + texts::width_prompt + "y",
       "",
       0,
       {}},
      {"missing source after the key",
       {"missing", "dst"},
       {},
       key_typed,
       texts::key_dialogue,
       texts::source_open_error,
       2,
       {{"dst", std::nullopt}}},
      {"help then a target: no key, key 0",
       {"--help", "dst"},
       {{"--help", data}},
       "",
       texts::report("dst"),
       "",
       0,
       {{"dst", data}}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

TEST_F(FileCipher, FileMode) {
  const std::string data = sample_bytes(1000);
  const std::string secret = repeating_xor(data, key, 8);
  const std::string old = "old target";
  const std::string typed_then = texts::key_dialogue + texts::question;
  const std::vector<dialogue_case> cases = {
      {"target absent",
       {"src", "dst"},
       {{"src", data}},
       key_typed,
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", secret}, {"src", data}}},
      {"yes in lower case",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       key_typed + "t\n",
       typed_then + texts::report("dst"),
       "",
       0,
       {{"dst", secret}}},
      {"no",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       key_typed + "N\n",
       typed_then,
       texts::refused,
       3,
       {{"dst", old}}},
      {"x, Y, then T on three lines",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       key_typed + "x\nY\nT\n",
       typed_then + texts::question_again + texts::question_again + texts::report("dst"),
       "",
       0,
       {{"dst", secret}}},
      {"a word: one answer per character",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       key_typed + "abn\n",
       typed_then + texts::question_again + texts::question_again,
       texts::refused,
       3,
       {{"dst", old}}},
      {"Tak",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       key_typed + "Tak\n",
       typed_then + texts::report("dst"),
       "",
       0,
       {{"dst", secret}}},
      {"answer on the key's line",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       "81985529216486895 T\n",
       typed_then + texts::report("dst"),
       "",
       0,
       {{"dst", secret}}},
      {"empty source",
       {"src", "dst"},
       {{"src", ""}},
       key_typed,
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", ""}}},
      {"key 0 copies",
       {"src", "dst"},
       {{"src", data}},
       "0\n",
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", data}}},
      {"negative key",
       {"src", "dst"},
       {{"src", data}},
       "-1\n",
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", repeating_xor(data, ~0ull, 8)}}},
      {"key 1 to 255 changes every eighth byte",
       {"src", "dst"},
       {{"src", data}},
       "+200\n",
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", repeating_xor(data, 200, 8)}}},
      {"key clamped, so the answer cannot be read",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       "99999999999999999999\nT\n",
       typed_then,
       texts::refused,
       3,
       {{"dst", old}}},
      {"clamped key is the limit",
       {"src", "dst"},
       {{"src", data}},
       "-99999999999999999999\n",
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", repeating_xor(data, 0x8000000000000000ull, 8)}}},

      {"input ends at the question",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       key_typed,
       typed_then,
       texts::refused,
       3,
       {{"dst", old}}},
      {"input ends after the key's digits",
       {"src", "dst"},
       {{"src", data}, {"dst", old}},
       "81985529216486895",
       typed_then,
       texts::refused,
       3,
       {{"dst", old}}},
      {"same path",
       {"src", "src"},
       {{"src", data}},
       key_typed,
       texts::key_dialogue,
       texts::same_file,
       4,
       {{"src", data}}},
      {"same file by another name",
       {"src", "./src"},
       {{"src", data}},
       key_typed + "T\n",
       texts::key_dialogue,
       texts::same_file,
       4,
       {{"src", data}}},
      {"source is a directory",
       {".", "dst"},
       {},
       key_typed,
       texts::key_dialogue,
       texts::source_open_error,
       2,
       {{"dst", std::nullopt}}},
      {"target folder missing",
       {"src", "no/dst"},
       {{"src", data}},
       key_typed,
       texts::key_dialogue,
       texts::target_open_error,
       4,
       {}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// File mode without a key would write the file as it is and report it
// encrypted: it ends before any file is touched.
TEST_F(FileCipher, FileModeNeedsAKey) {
  const std::string data = sample_bytes(100);
  const std::string old = "old target";
  const auto refused = [&](std::string name, const std::string& typed) {
    return dialogue_case{std::move(name),
                         {"src", "dst"},
                         {{"src", data}, {"dst", old}},
                         typed,
                         texts::key_dialogue,
                         texts::key_not_a_number,
                         5,
                         {{"dst", old}, {"src", data}}};
  };
  std::vector<dialogue_case> cases = {
      refused("a word", "haslo\nT\n"),
      refused("a letter typed for a digit", "l2345678\nT\n"),
      refused("a lone sign", "-\nT\n"),
      refused("no input at all", ""),
      refused("only blanks", "  \n\n"),
      {"target absent: nothing is created",
       {"src", "dst"},
       {{"src", data}},
       "x\n",
       texts::key_dialogue,
       texts::key_not_a_number,
       5,
       {{"dst", std::nullopt}}},
      {"before the source is opened",
       {"missing", "dst"},
       {},
       "x\n",
       texts::key_dialogue,
       texts::key_not_a_number,
       5,
       {{"dst", std::nullopt}}},
      {"an explicit 0 is a key",
       {"src", "dst"},
       {{"src", data}},
       "0\n",
       texts::key_dialogue + texts::report("dst"),
       "",
       0,
       {{"dst", data}}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

// A folder (or a link to one) can never take the bytes: refused before the
// question.
TEST_F(FileCipher, TargetIsADirectory) {
  for (const char* target : {"dst", "link"}) {
    SCOPED_TRACE(target);
    const scratch_dir dir;
    dir.write("src", "data");
    std::filesystem::create_directory(dir.path() / "dst");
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
  if (IsSkipped()) return;
  if (subject().windows()) GTEST_SKIP() << "Windows names hold no control characters";
  const std::string hostile = "d\x1b]0;X\x07\x1b[2J\xC2\x9B\xFF";
  const scratch_dir dir;
  dir.write("src", "data");
  const auto report = subject().run({"src", hostile}, key_typed, dir.path());
  EXPECT_EQ(report.out, texts::key_dialogue + texts::report(hostile));
  EXPECT_EQ(dir.read(hostile), repeating_xor("data", key, 8));

  const std::string link = (dir.path() / hostile).string() + "-link";
  std::filesystem::create_symlink(subject().command().back(), link);
  EXPECT_EQ(run_process({link}, "", dir.path()).err, texts::usage(link));
}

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
      EXPECT_EQ(dir.read("src"), data);
    }
  }
}

// /proc/self/mem opens, but reading it from offset 0 fails (nothing is
// mapped there): a source whose reads fail.
TEST_F(FileCipher, SourceReadErrorIsReported) {
  if (subject().windows()) GTEST_SKIP() << "/proc/self/mem is Linux's; Wine reads it for itself";
  const std::vector<dialogue_case> cases = {
      {"file mode",
       {"/proc/self/mem", "dst"},
       {},
       key_typed,
       texts::key_dialogue,
       texts::source_read_error,
       2,
       {}},
      {"display mode",
       {"/proc/self/mem"},
       {},
       key_typed + "5\n",
       texts::key_dialogue + texts::width_prompt,
       texts::source_read_error,
       2,
       {}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

TEST_F(FileCipher, TargetWithoutWritePermission) {
  // Wine makes a file without write bits read-only, for root too.
  if (geteuid() == 0 && !subject().windows())
    GTEST_SKIP() << "running as root: permissions do not stop root";
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "kept");
  chmod((dir.path() / "dst").c_str(), 0444);
  const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.err, subject().console(texts::target_open_error));
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(dir.read("dst"), "kept");
}

// The output given again as the source with the same key reproduces the
// source, across block boundaries and at lengths that are no multiple of 8.
TEST_F(FileCipher, RoundTrip) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{262144 * 2 + 13}}) {
    SCOPED_TRACE(size);
    const scratch_dir dir;
    const std::string data = sample_bytes(size);
    dir.write("src", data);
    const auto remove = [&](const char* name) {
      return [&dir, name] { std::filesystem::remove(dir.path() / name); };
    };
    ASSERT_EQ(subject().run({"src", "mid"}, key_typed, dir.path(), remove("mid")).status, 0);
    EXPECT_EQ(dir.read("mid"), repeating_xor(data, key, 8));
    ASSERT_EQ(subject().run({"mid", "back"}, key_typed, dir.path(), remove("back")).status, 0);
    EXPECT_EQ(dir.read("back"), data);
  }
}

}  // namespace
}  // namespace e2e
