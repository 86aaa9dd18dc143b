// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>

#include "dialogue_case.hpp"

// The progress line on a terminal that wraps as soon as a character fills
// its last column (as many do; xterm and tmux wait for the next character),
// judged by the bytes that reach it: standard error is a pseudo-terminal
// read raw, standard output a file.
namespace e2e {
namespace {

using namespace std::chrono_literals;

// What such a terminal shows: the rows, and where the cursor stands.
class wrapping_terminal {
 public:
  explicit wrapping_terminal(std::size_t columns) : columns_(columns) {}

  void resize(std::size_t columns) { columns_ = columns; }

  void show(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      const char c = bytes[at];
      if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        ++row_;
      } else if (c == '\x1b' && bytes.substr(at, 3) == "\x1b[K") {
        row().resize(std::min(row().size(), column_), ' ');
        at += 2;
      } else if (c == '\x1b' && bytes.substr(at, 3) == "\x1b[A") {
        row_ -= row_ > 0 ? 1 : 0;
        at += 2;
      } else if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {  // a character's first byte
        if (row().size() <= column_) row().resize(column_ + 1, ' ');
        row()[column_] = c;
        if (++column_ == columns_) {
          column_ = 0;
          ++row_;
          filled_last_column_ = true;
        }
      }
    }
  }

  [[nodiscard]] bool filled_last_column() const { return filled_last_column_; }

  // The rows with text on them, the trailing blanks of each left out, then
  // the cursor's row and column.
  [[nodiscard]] std::string seen() const {
    std::string text;
    for (const auto& [number, content] : rows_) {
      const auto end = content.find_last_not_of(' ');
      if (end != std::string::npos)
        text += "row " + std::to_string(number) + ": " + content.substr(0, end + 1) + "\n";
    }
    return text + "cursor at row " + std::to_string(row_) + ", column " + std::to_string(column_);
  }

 private:
  std::string& row() { return rows_[row_]; }

  std::size_t columns_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::map<std::size_t, std::string> rows_;
  bool filled_last_column_ = false;
};

// file_cipher src dst, the key from a file, standard output into a file and
// standard error on a pseudo-terminal `columns` wide, in a UTF-8 locale.
class terminal_run {
 public:
  terminal_run(const program& subject, const std::filesystem::path& cwd, unsigned short columns) {
    auto argv =
        with_args({"/bin/sh", "-c", "exec \"$@\" src dst <key >out", "sh"}, subject.command());
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
      setenv("LC_ALL", "C.UTF-8", 1);
      signal(SIGPIPE, SIG_DFL);
      execv(raw[0], raw.data());
      _exit(127);
    }
  }
  ~terminal_run() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  terminal_run(const terminal_run&) = delete;
  terminal_run& operator=(const terminal_run&) = delete;

  void resize(unsigned short columns) const {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  // What reached the terminal since the last call, once it has shown `text`
  // and then nothing more for a moment (the program waits for its source),
  // or the program has ended.
  std::string read_until_quiet(std::string_view text) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const std::size_t from = bytes_.size();
    while (std::chrono::steady_clock::now() < deadline) {
      const bool shown = bytes_.find(text, from) != std::string::npos;
      const int got = read_some(shown ? 300 : 100);
      if (got < 0 || (shown && got == 0)) break;
    }
    return bytes_.substr(from);
  }

  // The rest, up to the program's end, and its status.
  std::pair<std::string, int> finish() {
    const std::string rest = read_until_quiet("\xff never shown");
    int status = 0;
    if (waitpid(pid_, &status, 0) == pid_) waited_ = true;
    return {rest, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
  }

 private:
  // 1 some bytes, 0 none within the time, -1 the terminal closed.
  int read_some(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    const int ready = poll(&fd, 1, timeout_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    char buffer[4096];
    const ssize_t n = ready < 0 ? -1 : read(master_, buffer, sizeof buffer);
    if (n <= 0) return -1;
    bytes_.append(buffer, static_cast<std::size_t>(n));
    return 1;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string bytes_;
};

// A FIFO the test holds open and fills piece by piece, each piece read by
// the program before the next comes.
class fed_source {
 public:
  explicit fed_source(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) == 0) fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  ~fed_source() { end(); }
  fed_source(const fed_source&) = delete;
  fed_source& operator=(const fed_source&) = delete;

  [[nodiscard]] bool ready() const { return fd_ >= 0; }

  void put(std::string_view piece) const {
    while (!piece.empty()) {
      const ssize_t written = write(fd_, piece.data(), piece.size());
      if (written <= 0) return;
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
    int unread = 1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (ioctl(fd_, FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }

  // The source ends.
  void end() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class ProgressWrap : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (!IsSkipped() && subject().windows()) GTEST_SKIP() << "a Windows console is no terminal";
  }
};

// The line is drawn once (the source waits past the first second with a
// byte to go), the terminal perhaps narrowed meanwhile, then the source
// ends: the line goes. At no time may the line, or what erases it, fill the
// last column; the terminal ends as a quick run leaves it, which writes
// nothing there. The line is wider than any of these terminals: it is cut
// to one column less than the terminal it is drawn on, so that narrowing by
// one column leaves it exactly as wide as the terminal.
TEST_F(ProgressWrap, LineNeverFillsTheLastColumn) {
  struct row {
    const char* name;
    unsigned short drawn_at;
    unsigned short erased_at;
  };
  const row rows[] = {
      {"standard output not the terminal", 30, 30},
      {"narrowed to exactly the line's width", 31, 30},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string quick;
    {
      const scratch_dir dir;
      dir.write("key", "5\n");
      dir.write("src", std::string(std::size_t{1024} * 1024, 'x'));
      terminal_run run(subject(), dir.path(), r.drawn_at);
      const auto [bytes, status] = run.finish();
      ASSERT_EQ(status, 0);
      wrapping_terminal terminal(r.drawn_at);
      terminal.show(bytes);
      quick = terminal.seen();
    }

    const scratch_dir dir;
    dir.write("key", "5\n");
    fed_source source(dir.path() / "src");
    ASSERT_TRUE(source.ready());
    terminal_run run(subject(), dir.path(), r.drawn_at);
    source.put(std::string(std::size_t{1024} * 1024 - 2, 'x'));
    std::this_thread::sleep_for(1500ms);
    source.put("x");
    const std::string drawn = run.read_until_quiet("Zaszyfrowano 1023,9 KiB");
    ASSERT_NE(drawn.find("Zaszyfrowano 1023,9 KiB"), std::string::npos) << drawn;
    run.resize(r.erased_at);
    source.end();
    const auto [erased, status] = run.finish();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(dir.read("out").value_or("").ends_with("ten sam klucz."));

    wrapping_terminal terminal(r.drawn_at);
    terminal.show(drawn);
    terminal.resize(r.erased_at);
    terminal.show(erased);
    const std::string bytes = ::testing::PrintToString(drawn + erased);
    EXPECT_FALSE(terminal.filled_last_column()) << bytes;
    EXPECT_EQ(terminal.seen(), quick) << bytes;
  }
}

}  // namespace
}  // namespace e2e
