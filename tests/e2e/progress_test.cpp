// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <regex>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "tmux_screen.hpp"

// File mode's progress line: on a terminal while a slow transfer runs, gone
// when it ends; never on a pipe.
namespace e2e {
namespace {

using namespace std::chrono_literals;

// A source that arrives slowly: a FIFO filled piece by piece, evenly over
// `spread`. The FIFO is held open from the start, so that the program's
// reads wait for the pieces: Wine opens a file without waiting for a writer,
// and a FIFO without one reads as empty.
class slow_fifo {
 public:
  slow_fifo(const std::filesystem::path& path, std::string bytes, std::chrono::milliseconds spread)
      : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)),
        thread_([this, bytes = std::move(bytes), spread] { feed(bytes, spread); }) {}
  ~slow_fifo() { thread_.join(); }
  slow_fifo(const slow_fifo&) = delete;
  slow_fifo& operator=(const slow_fifo&) = delete;

  bool done() const { return done_; }
  // The reader has gone: stop at once rather than wait for it.
  void abandon() { abandoned_ = true; }

 private:
  void feed(const std::string& bytes, std::chrono::milliseconds spread) {
    constexpr std::size_t pieces = 30;
    const std::size_t piece = (bytes.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; fd_ >= 0 && at < bytes.size(); at += piece) {
      const auto next = std::chrono::steady_clock::now() + spread / pieces;
      while (!abandoned_ && std::chrono::steady_clock::now() < next)
        std::this_thread::sleep_for(10ms);
      if (abandoned_ || !write_all(std::string_view(bytes).substr(at, piece))) break;
    }
    if (fd_ >= 0) close(fd_);
    done_ = true;
  }

  // Gives up when nobody reads for a while: the program has ended.
  bool write_all(std::string_view piece) const {
    while (!piece.empty()) {
      pollfd ready{fd_, POLLOUT, 0};
      if (poll(&ready, 1, 5000) <= 0 || abandoned_) return false;
      const ssize_t written = write(fd_, piece.data(), piece.size());
      if (written < 0 && errno != EAGAIN) return false;
      if (written > 0) piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  int fd_;
  std::atomic<bool> done_ = false;
  std::atomic<bool> abandoned_ = false;
  std::thread thread_;
};

// A target that takes its bytes slowly: a FIFO held open and read piece by
// piece, `rate` bytes a second, until `size` bytes have come.
class slow_drain {
 public:
  slow_drain(const std::filesystem::path& path, std::size_t size, std::size_t rate)
      : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)),
        thread_([this, size, rate] { drain(size, rate); }) {}
  ~slow_drain() {
    if (thread_.joinable()) thread_.join();
  }
  slow_drain(const slow_drain&) = delete;
  slow_drain& operator=(const slow_drain&) = delete;

  // All that came, once it has.
  const std::string& bytes() {
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  void drain(std::size_t size, std::size_t rate) {
    const std::size_t piece = rate / 10;
    while (fd_ >= 0 && bytes_.size() < size) {
      std::this_thread::sleep_for(100ms);
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) break;
      std::string buffer(std::min(piece, size - bytes_.size()), '\0');
      const ssize_t got = read(fd_, buffer.data(), buffer.size());
      if (got < 0 && errno != EAGAIN) break;
      if (got > 0) bytes_.append(buffer, 0, static_cast<std::size_t>(got));
    }
    if (fd_ >= 0) close(fd_);
  }

  int fd_;
  std::string bytes_;
  std::thread thread_;
};

// What the line says for a source of unknown size: the bytes and the rate.
bool shows_progress(const std::string& screen) {
  static const std::regex line(
      "Zaszyfrowano [0-9]+(,[0-9])? (B|KiB|MiB), [0-9]+(,[0-9])? (B|KiB|MiB)/s");
  return std::regex_search(screen, line);
}

// The run's last words, "…ten sam klucz.", on a screen of any width: rows
// that a long line fills are read as one.
bool ended(std::string screen) {
  std::erase(screen, '\n');
  return screen.find("ten sam klucz.") != std::string::npos;
}

class Progress : public tmux_test {
 protected:
  // file_cipher src `target` on a terminal, with the key typed, and T if
  // the target exists.
  std::unique_ptr<tmux_screen> start(const scratch_dir& dir,
                                     const std::string& target = "dst") const {
    auto screen = std::make_unique<tmux_screen>(subject().command({"src", target}), dir.path());
    screen->wait_for("9223372036854775807):");
    screen->type(std::to_string(key));
    screen->enter();
    if (std::filesystem::exists(dir.path() / target)) {
      screen->wait_for("T/N:");
      screen->type("t");
      screen->enter();
    }
    return screen;
  }

  // file_cipher src dst on a terminal, its answers (printf's escapes) from a
  // pipe. Wine's console sometimes echoes a key typed the moment the prompt
  // shows; a piped key keeps the screens of two runs comparable.
  std::unique_ptr<tmux_screen> piped(const scratch_dir& dir, const std::string& answers,
                                     const std::string& locale = "C.UTF-8") const {
    const auto argv = with_args({"sh", "-c", "printf \"" + answers + "\" | \"$@\" src dst", "sh"},
                                subject().command());
    return std::make_unique<tmux_screen>(argv, dir.path(), locale);
  }

  static constexpr unsigned long long key = 8412345678901;
  const std::string key_line = std::to_string(key) + "\\n";
  const std::string data = sample_bytes(std::size_t{1536} * 1024);
};

// On a UTF-8 terminal and on one of the C locale, which gets the line's
// carriage returns as they are too.
TEST_F(Progress, SlowSourceShowsTheLineWhileItWaitsAndLeavesTheScreenOfAQuickRun) {
  for (const std::string locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    std::string quick;
    {
      const scratch_dir dir;
      dir.write("src", data);
      quick = piped(dir, key_line, locale)->wait_for("ten sam klucz.");
    }
    ASSERT_NE(quick.find("Wynik zapisano w dst."), std::string::npos) << quick;
    EXPECT_FALSE(shows_progress(quick));

    const scratch_dir dir;
    ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
    const auto screen = piped(dir, key_line, locale);
    std::string during;
    {
      const slow_fifo source(dir.path() / "src", data, 4s);
      during = screen->wait_until(shows_progress);
      EXPECT_TRUE(shows_progress(during)) << during;
      EXPECT_FALSE(source.done()) << "the line came only after the source had ended";
    }
    EXPECT_EQ(screen->wait_for("ten sam klucz."), quick);
    // The line break after the report comes after the erased line too.
    const auto [cursor, below] = screen->cursor_after("ten sam klucz.");
    EXPECT_EQ(cursor, below);
    EXPECT_TRUE(dir.read("dst") == reference::repeating_xor(data, key, 8));
  }
}

// The terminal made narrower while the line shows, so that a terminal which
// rewraps its rows (tmux does) splits the line onto rows above the cursor,
// then perhaps wider or narrower again: the screen ends, rows scrolled off
// the top included, as a quick run leaves it once the terminal has had the
// same widths.
TEST_F(Progress, ResizedWhileTheLineShowsLeavesTheScreenOfAQuickRun) {
  if (subject().windows()) GTEST_SKIP() << "Wine's console keeps its width when tmux's changes";
  const std::vector<int> resizes[] = {{20}, {20, 120}, {30, 12, 50}};
  for (const auto& widths : resizes) {
    SCOPED_TRACE(::testing::PrintToString(widths));
    std::string quick;
    {
      const scratch_dir dir;
      dir.write("src", data);
      const auto screen = piped(dir, key_line);
      screen->wait_until(ended);
      for (const int columns : widths) screen->resize(columns);
      quick = screen->capture_all();
    }

    const scratch_dir dir;
    ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
    const auto screen = piped(dir, key_line);
    {
      const slow_fifo source(dir.path() / "src", data, 4s);
      ASSERT_TRUE(shows_progress(screen->wait_until(shows_progress)));
      for (const int columns : widths) {
        screen->resize(columns);
        std::this_thread::sleep_for(400ms);  // drawn again at this width
      }
    }
    ASSERT_TRUE(ended(screen->wait_until(ended)));
    EXPECT_EQ(screen->capture_all(), quick);
  }
}

// A regular source has a size: the line adds the total, the percentage and
// the time left. A slow FIFO as the target (written in place) makes the run
// long.
TEST_F(Progress, KnownSizeShowsPercentageAndTimeLeft) {
  if (subject().windows()) GTEST_SKIP() << "under Wine a FIFO target ends in a write error";
  const scratch_dir dir;
  dir.write("src", data);
  ASSERT_EQ(mkfifo((dir.path() / "dst").c_str(), 0600), 0);
  slow_drain target(dir.path() / "dst", data.size(), data.size() / 4);
  const auto screen = start(dir);
  static const std::regex line(
      "Zaszyfrowano [0-9]+(,[0-9])? (B|KiB|MiB) z 1,5 MiB \\([0-9]+%\\), "
      "[0-9]+(,[0-9])? (B|KiB|MiB)/s, zostało [0-9]+ s");
  const std::string during =
      screen->wait_until([](const std::string& shown) { return std::regex_search(shown, line); });
  EXPECT_TRUE(std::regex_search(during, line)) << during;
  const std::string after = screen->wait_for("ten sam klucz.");
  EXPECT_FALSE(std::regex_search(after, line)) << after;
  EXPECT_TRUE(target.bytes() == reference::repeating_xor(data, key, 8));
}

// Answers that do not come from the terminal are not echoed: the cursor
// stays after the overwrite question, and a line drawn there would take the
// question with it. No line, and the screen of a quick run.
TEST_F(Progress, NoLineAfterAQuestionAnsweredOffTheTerminal) {
  const auto run = [&](const scratch_dir& dir) {
    dir.write("dst", "old");
    return piped(dir, key_line + "T\\n");
  };
  std::string quick;
  {
    const scratch_dir dir;
    dir.write("src", data);
    quick = run(dir)->wait_for("ten sam klucz.");
  }
  ASSERT_NE(quick.find("T/N:\nZaszyfrowano. Wynik"), std::string::npos) << quick;

  const scratch_dir dir;
  ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
  const auto screen = run(dir);
  {
    const slow_fifo source(dir.path() / "src", data, 3s);
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(shows_progress(screen->capture()));
  }
  EXPECT_EQ(screen->wait_for("ten sam klucz."), quick);
}

// The terminal itself as the target: the bytes show as they come, and a
// line drawn beside them would take them away when it goes. No line.
TEST_F(Progress, NoLineOverATerminalThatIsTheTarget) {
  if (subject().windows()) GTEST_SKIP() << "/dev/tty";
  std::string shown;
  for (int i = 0; i < 40; ++i) shown += " DATA-" + std::to_string(100 + i);
  const scratch_dir dir;
  ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
  {
    const slow_fifo source(dir.path() / "src", reference::repeating_xor(shown, key, 8), 3s);
    const auto screen = start(dir, "/dev/tty");
    std::string after = screen->wait_for("ten sam klucz.");
    std::erase(after, '\n');
    EXPECT_NE(after.find(shown), std::string::npos) << after;
  }
}

TEST_F(Progress, NotOneByteMoreOnAPipe) {
  const scratch_dir dir;
  ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
  process_result result;
  {
    const slow_fifo source(dir.path() / "src", data, 2500ms);
    result = subject().run({"src", "dst"}, std::to_string(key) + "\n", dir.path());
  }
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, subject().console(texts::key_dialogue + texts::report("dst")));
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(dir.read("dst") == reference::repeating_xor(data, key, 8));
}

// A new target has the handler that removes it; /dev/null, written in
// place, has none but the progress line's own. Ctrl+C right after the
// terminal is made narrower, before the line is drawn again, takes back what
// the terminal has wrapped too.
TEST_F(Progress, CtrlCTakesTheLineAway) {
  for (const int narrowed : {0, 20}) {
    for (const std::string target : {"dst", "/dev/null"}) {
      SCOPED_TRACE(target + (narrowed != 0 ? ", narrowed" : ""));
      if (subject().windows() && (target == "/dev/null" || narrowed != 0)) continue;
      const scratch_dir dir;
      ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
      // Fed from before the start: the source is opened before the question.
      slow_fifo source(dir.path() / "src", data, 20s);
      const auto screen = start(dir, target);
      ASSERT_TRUE(shows_progress(screen->wait_until(shows_progress)));
      if (narrowed != 0) screen->resize(narrowed);
      screen->interrupt();
      const std::string after =
          screen->wait_until([](const std::string& shown) { return !shows_progress(shown); });
      source.abandon();
      EXPECT_FALSE(shows_progress(after)) << after;
      const std::string all = screen->capture_all();
      EXPECT_EQ(all.find("Zaszyfrowano"), std::string::npos) << all;
      EXPECT_EQ(all.find("/s"), std::string::npos) << all;
      // No target was made: only the source is left. The line goes first and
      // the new file a moment later (on Windows each by a control handler of
      // its own), so the folder is given until the program has surely ended.
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (names_in(dir.path()).size() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
      EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"src"});
    }
  }
}

}  // namespace
}  // namespace e2e
