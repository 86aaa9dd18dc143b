// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/screen.hpp"
#include "file_cipher/display_mode.hpp"
#include "tests/reference.hpp"

namespace file_cipher {
namespace {

// A file holding `bytes`, removed with the object.
class temporary_source {
 public:
  explicit temporary_source(const std::string& bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "display_XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) std::abort();
    close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~temporary_source() { std::filesystem::remove(path_); }
  temporary_source(const temporary_source&) = delete;
  temporary_source& operator=(const temporary_source&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct shown {
  int status;
  std::string out;
};

// Display mode over `bytes` with key 0 (the bytes shown as they are), the
// counter starting so that the first byte has the number `first`.
shown display(const std::string& bytes, std::uint32_t width, std::uint32_t first) {
  const temporary_source file(bytes);
  source_file source;
  if (!source.open(file.path())) std::abort();
  std::istringstream typed(std::to_string(width) + "\n");
  std::ostringstream out;
  std::ostringstream err;
  console::screen out_screen(out);
  console::screen err_screen(err);
  const auto status =
      run_display_mode(source, keystream{0, first - 1}, {typed, out_screen, err_screen});
  return {static_cast<int>(status), out.str() + err.str()};
}

// Bytes are numbered from 1 and a break goes before every number that is a
// multiple of the width; the numbers are the 32-bit counter's, so where it
// wraps to 0, itself a multiple of every width, one more break comes.
TEST(DisplayLines, BreakBeforeEveryMultipleOfTheWidth) {
  constexpr std::uint32_t last = UINT32_MAX;  // the number before the wrap
  const struct {
    const char* name;
    std::string bytes;
    std::uint32_t width;
    std::uint32_t first;
    std::string lines;
  } cases[] = {
      {.name = "the first line one short",
       .bytes = "abcdefghij",
       .width = 4,
       .first = 1,
       .lines = "abc\ndefg\nhij"},
      {.name = "width 1", .bytes = "abc", .width = 1, .first = 1, .lines = "\na\nb\nc"},
      {.name = "width 0: one line", .bytes = "abc", .width = 0, .first = 1, .lines = "abc"},
      {.name = "width equal to the count",
       .bytes = "abc",
       .width = 3,
       .first = 1,
       .lines = "ab\nc"},
      {.name = "width above the count", .bytes = "abc", .width = 4, .first = 1, .lines = "abc"},
      {.name = "the wrap breaks a line no multiple breaks",
       .bytes = "abcdefgh",
       .width = 1000,
       .first = last - 1,
       .lines = "ab\ncdefgh"},
      {.name = "width 3: multiples on both sides of the wrap",
       .bytes = "abcdefgh",
       .width = 3,
       .first = last - 1,
       .lines = "a\nb\ncde\nfgh"},
      {.name = "a width that divides 2^32: the wrap is one of its multiples",
       .bytes = "abcdefgh",
       .width = 4,
       .first = last - 1,
       .lines = "ab\ncdef\ngh"},
      {.name = "width 2^32 - 1 (typed -1): a break before the last number and at the wrap",
       .bytes = "abcd",
       .width = last,
       .first = last - 1,
       .lines = "a\nb\ncd"},
      {.name = "the wrap on the first byte",
       .bytes = "ab",
       .width = 7,
       .first = 0,
       .lines = "\nab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reference::lines(c.bytes, c.width, c.first), c.lines);
    const shown prompt_only = display("", c.width, c.first);
    const shown result = display(c.bytes, c.width, c.first);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, prompt_only.out + c.lines);
  }
}

}  // namespace
}  // namespace file_cipher
