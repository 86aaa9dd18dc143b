// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "tmux_screen.hpp"

namespace e2e {
namespace {

class DisplayMode : public program_test {};

// Key 0 shows the source as it is, so the lines are easy to read.
dialogue_case display(std::string name, const std::string& source, const std::string& typed,
                      const std::string& shown) {
  return {.name = std::move(name),
          .args = {"src"},
          .before = {{"src", source}},
          .input = "0\n" + typed,
          .out = texts::key_dialogue + texts::width_prompt + shown,
          .after = {{"src", source}}};
}

TEST_F(DisplayMode, LineBreaks) {
  const std::string letters = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
  const std::vector<dialogue_case> cases = {
      display("width 10 on 25 bytes: lines of 9, 10 and 6", letters, "10\n",
              "abcdefghi\njklmnopqrs\ntuvwxy"),
      display("width 1: a break before every byte", "abc", "1\n", "\na\nb\nc"),
      display("width above the size", letters, "26\n", letters),
      display("width equal to the size: the last byte on a line of its own", letters, "25\n",
              "abcdefghijklmnopqrstuvwx\ny"),
      display("minus one", letters, "-1\n", letters),
      display("minus four is 4294967292", letters, "-4\n", letters),
      display("width 0", letters, "0\n", letters),
      display("width not a number", letters, "abc\n", letters),
      display("width too large: clamped", letters, "99999999999\n", letters),
      display("no input for the width", letters, "", letters),
      display("empty source", "", "3\n", ""),
      display("a line feed in the content does not reset the count", "ab\ncdefg", "4\n",
              "ab\n\ncdef\ng"),
      {.name = "key not a number: refused before the width",
       .args = {"src"},
       .before = {{"src", letters}},
       .input = "x\n5\n",
       .out = texts::key_dialogue,
       .err = texts::key_not_a_number,
       .status = 5},
      {.name = "no input for the key: refused",
       .args = {"src"},
       .before = {{"src", letters}},
       .out = texts::key_dialogue,
       .err = texts::key_not_a_number,
       .status = 5},
      {.name = "key clamped: the width is still read",
       .args = {"src"},
       .before = {{"src", letters}},
       .input = "99999999999999999999\n5\n",
       .out = texts::key_dialogue + texts::width_prompt +
              reference::lines(reference::repeating_xor(letters, 0x7FFFFFFFFFFFFFFFull, 8), 5)},
      {.name = "transformed bytes become a line feed",
       .args = {"src"},
       .before = {{"src", "\x0b\x01"}},
       .input = "1\n2\n",
       .out = texts::key_dialogue + texts::width_prompt + "\n\n\x01"},
      {.name = "missing source after the key",
       .args = {"missing"},
       .input = "5\n",
       .out = texts::key_dialogue,
       .err = texts::source_open_error,
       .status = 2},
  };
  for (const auto& c : cases) check_dialogue(subject(), c);
}

TEST_F(DisplayMode, TransformsWithTheKeyAcrossBlocks) {
  const std::string data = sample_bytes(700000);
  const std::string shown = reference::repeating_xor(data, 0x0123456789ABCDEFull, 8);
  check_dialogue(subject(), {.name = "700000 bytes, width 100000",
                             .args = {"src"},
                             .before = {{"src", data}},
                             .input = "81985529216486895\n100000\n",
                             .out = texts::key_dialogue + texts::width_prompt +
                                    reference::lines(shown, 100000)});
}

// Off a terminal the lines of a block go out together: the bytes must be
// those of one write per line, wherever the blocks (512 KiB from a file, the
// pieces a FIFO delivers) fall among the lines.
TEST_F(DisplayMode, GroupedLinesAreTheSameBytes) {
  const std::string data = sample_bytes(2 * 524288 + 13);
  const std::string shown = reference::repeating_xor(data, 0x0123456789ABCDEFull, 8);
  for (const std::uint32_t width : {1U, 3U, 80U, 524288U, 524289U, 0U}) {
    SCOPED_TRACE(width);
    check_dialogue(subject(), {.name = "from a file",
                               .args = {"src"},
                               .before = {{"src", data}},
                               .input = "81985529216486895\n" + std::to_string(width) + "\n",
                               .out = texts::key_dialogue + texts::width_prompt +
                                      reference::lines(shown, width)});
  }
  if (subject().windows()) return;  // a FIFO is Linux's
  const std::string piece_data = data.substr(0, 300000);
  for (const std::uint32_t width : {1U, 7U, 80U, 65536U}) {
    SCOPED_TRACE(width);
    const scratch_dir dir;
    const auto fifo = dir.path() / "src";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread feeder([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      for (std::size_t at = 0, size = 1; at < piece_data.size(); at += size, size = size * 3 + 1) {
        const auto piece = std::string_view(piece_data).substr(at, size);
        if (write(fd, piece.data(), piece.size()) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(fd);
    });
    const auto result =
        subject().run({"src"}, "81985529216486895\n" + std::to_string(width) + "\n", dir.path());
    feeder.join();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, texts::key_dialogue + texts::width_prompt +
                              reference::lines(shown.substr(0, piece_data.size()), width));
  }
}

// Lines already made reach the reader while the program waits for more of
// a slow source.
TEST_F(DisplayMode, SlowSourceLinesArriveBeforeTheProgramWaits) {
  if (subject().windows()) GTEST_SKIP() << "a FIFO is Linux's";
  const scratch_dir dir;
  const auto fifo = dir.path() / "src";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  ASSERT_EQ(write(feed, "abcdefghij", 10), 10);
  const auto running = start_process(subject().command({"src"}), "0\n4\n", dir.path());

  const std::string expected = texts::key_dialogue + texts::width_prompt + "abc\ndefg\nhij";
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{running.out, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(running.out, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(seen, expected);
  close(feed);  // the end of the source: the program ends
  int status = 0;
  waitpid(running.pid, &status, 0);
  close(running.out);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A terminal (under Wine a Windows console) takes a block's lines in one
// write too, and is shown each line while the program waits for more of a
// slow source: what a piece completes is there before the next read.
class DisplayModeOnATerminal : public tmux_test {};

TEST_F(DisplayModeOnATerminal, SlowSourceShowsEachLineBeforeTheProgramWaits) {
  const scratch_dir dir;
  const auto fifo = dir.path() / "src";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held open from the start, so that the program's reads wait for each
  // piece: Wine opens a FIFO without waiting for a writer, and one without
  // a writer reads as empty.
  const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const tmux_screen screen(subject().command({"src"}), dir.path());
  ASSERT_NE(screen.wait_for("9223372036854775807):").find("9223372036854775807):"),
            std::string::npos);
  screen.type("0");
  screen.enter();
  ASSERT_NE(screen.wait_for("wyświetlaniu:").find("wyświetlaniu:"), std::string::npos);
  screen.type("4");
  screen.enter();
  const std::pair<std::string, std::string> pieces[] = {
      {"abcdefghij", "wyświetlaniu: 4\nabc\ndefg\nhij\n"},
      {"klmnop", "wyświetlaniu: 4\nabc\ndefg\nhijk\nlmno\np\n"},
  };
  for (const auto& [piece, shown] : pieces) {
    SCOPED_TRACE(piece);
    ASSERT_EQ(write(feed, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    const std::string seen = screen.wait_for(shown);
    ASSERT_NE(seen.find(shown), std::string::npos) << seen;
  }
  close(feed);
}

}  // namespace
}  // namespace e2e
