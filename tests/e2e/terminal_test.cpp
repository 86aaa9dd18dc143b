// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"

// The programs on a real (pseudo-)terminal, as their controlling terminal:
// the key is typed with the echo off, everything else as before.
namespace e2e {
namespace {

// The locale variables of a session: the test's own locale variables are
// left out.
using environment = std::vector<std::pair<std::string, std::string>>;
const environment utf8_locale = {{"LC_ALL", "C.UTF-8"}};
const environment c_locale = {{"LC_ALL", "C"}};

class terminal_session {
 public:
  // With job_control, a tiny shell runs the program in a foreground process
  // group of its own (so that Ctrl+Z stops it), writes whether the echo is on
  // each time it stops, and lets it go on.
  terminal_session(const program& subject, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, bool job_control = false,
                   const environment& env = utf8_locale)
      : terminal_session(subject.command(args), cwd, job_control, env) {}
  terminal_session(std::vector<std::string> argv, const std::filesystem::path& cwd,
                   bool job_control = false, const environment& env = utf8_locale) {
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG", "LOCPATH"}) unsetenv(name);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      // The test runner ignores SIGPIPE for its own pipes; the program
      // starts as a shell would start it.
      signal(SIGPIPE, SIG_DFL);
      if (job_control) run_job(raw);
      execv(raw[0], raw.data());
      _exit(127);
    }
  }
  ~terminal_session() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  terminal_session(const terminal_session&) = delete;
  terminal_session& operator=(const terminal_session&) = delete;

  bool started() const { return pid_ > 0; }
  [[nodiscard]] int pid() const { return pid_; }

  // Reads the screen until it ends with `text`. A slow start (a loaded
  // machine, the sanitizers) is no failure: only the program's end or a
  // deadline far beyond any real run stops the wait.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!screen_.ends_with(text) && std::chrono::steady_clock::now() < deadline) {
      if (read_some(100) == input::ended) break;
    }
    return screen_.ends_with(text);
  }

  void type(const std::string& keys) const {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void send(int signal_number) const { kill(pid_, signal_number); }

  // The terminal's width in columns.
  void resize(unsigned short columns) const {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  }

  bool echo_on() const {
    termios mode{};
    return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }

  // Reads the rest of the screen, up to the program's end, and the way the
  // program ended.
  int finish() {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (read_some(100) != input::ended && std::chrono::steady_clock::now() < deadline) {
    }
    if (std::chrono::steady_clock::now() >= deadline) kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& screen() const { return screen_; }

 private:
  static constexpr auto patience = std::chrono::seconds(60);

  [[noreturn]] static void run_job(std::vector<char*>& argv) {
    std::signal(SIGTTOU, SIG_IGN);
    const pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(STDIN_FILENO, getpid());
      std::signal(SIGTTOU, SIG_DFL);
      execv(argv[0], argv.data());
      _exit(127);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
      int status = 0;
      if (waitpid(job, &status, WUNTRACED) < 0) _exit(125);
      if (!WIFSTOPPED(status))
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      tcsetpgrp(STDIN_FILENO, getpgrp());
      termios mode{};
      tcgetattr(STDIN_FILENO, &mode);
      const std::string note =
          (mode.c_lflag & ECHO) != 0 ? "[stopped, echo on]" : "[stopped, echo off]";
      if (write(STDOUT_FILENO, note.data(), note.size()) < 0) _exit(124);
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
    }
  }

  enum class input { some, none_yet, ended };

  // Nothing within the timeout is not the end: the program may be slow to
  // write. Only a closed terminal (EIO once the program has gone) is.
  input read_some(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    const int ready = poll(&fd, 1, timeout_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return input::none_yet;
    if (ready < 0) return input::ended;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) return input::none_yet;
    if (n <= 0) return input::ended;
    screen_.append(buffer, static_cast<std::size_t>(n));
    return input::some;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string screen_;
};

class Terminal : public program_test {};

// What a UTF-8 terminal shows of code page 852 texts.
std::string letters(const std::string& cp852_text) { return crlf(from_cp852(cp852_text)); }

TEST_F(Terminal, FileCipherKeyIsNotEchoedButTheAnswerIs) {
  const scratch_dir dir;
  dir.write("src", "secret data");
  dir.write("dst", "old");
  terminal_session session(subject(), {"src", "dst"}, dir.path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for(letters(texts::key_prompt)));
  session.type("8412345678901\n");
  ASSERT_TRUE(session.wait_for(letters(texts::question)));
  session.type("t\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(), letters(texts::key_dialogue + texts::question) + "t\r\n" +
                                  letters(texts::report("dst")) + "\r\n");
  EXPECT_EQ(dir.read("dst"), reference::repeating_xor("secret data", 8412345678901ull, 8));
  EXPECT_TRUE(session.echo_on());
}

TEST_F(Terminal, FileCipherWidthIsEchoed) {
  const scratch_dir dir;
  dir.write("src", "abc");
  terminal_session session(subject(), {"src"}, dir.path());
  ASSERT_TRUE(session.wait_for(letters(texts::key_prompt)));
  session.type("0\n");
  ASSERT_TRUE(session.wait_for(letters(texts::width_prompt)));
  session.type("2\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(),
            letters(texts::key_dialogue + texts::width_prompt) + "2\r\na\r\nbc\r\n");
  EXPECT_TRUE(session.echo_on());
}

TEST_F(Terminal, TextCipherKeyIsNotEchoedButTheWordIs) {
  load(E2E_TEXT_CIPHER);
  if (IsSkipped()) return;
  const std::string key_prompt = crlf(texts::key_prompt_utf8);
  const std::string text_prompt = crlf(texts::text_prompt);
  const scratch_dir dir;
  terminal_session session(subject(), {}, dir.path());
  ASSERT_TRUE(session.wait_for(key_prompt));
  session.type("0\n");
  ASSERT_TRUE(session.wait_for(text_prompt));
  session.type("word\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(), key_prompt + text_prompt + "word\r\n0123wynik: word\r\n");
  EXPECT_TRUE(session.echo_on());
}

// Ctrl+C, a termination signal, a hang-up or any other signal that ends the
// program at the key prompt leaves the echo back on, also under a shell that
// does not restore the terminal itself.
TEST_F(Terminal, EndedAtTheKeyPromptRestoresTheEcho) {
  const std::pair<const char*, const char*> programs[] = {
      {E2E_FILE_CIPHER, "9223372036854775807): "}, {E2E_TEXT_CIPHER, "kluczem: "}};
  for (const auto& [path, prompt_end] : programs) {
    load(path);
    if (IsSkipped()) return;
    for (const int signal_number :
         {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE, SIGABRT, SIGRTMIN}) {
      SCOPED_TRACE(std::string(path) + " " + strsignal(signal_number));
      const scratch_dir dir;
      dir.write("src", "abc");
      terminal_session session(subject(), {"src"}, dir.path());
      ASSERT_TRUE(session.wait_for(prompt_end));
      EXPECT_FALSE(session.echo_on());
      session.type("12");
      if (signal_number == SIGINT) {
        session.type("\x03");
      } else {
        session.send(signal_number);
      }
      EXPECT_EQ(session.finish(), 128 + signal_number);
      EXPECT_TRUE(session.echo_on());
      // The prompt's line is left as it is: no line break once a signal has
      // ended the program.
      EXPECT_FALSE(session.screen().ends_with("\n")) << session.screen();
    }
  }
}

// Once the key is read, the key prompt's handlers give way to the
// transfer's own: Ctrl+C halfway through a slow source (a FIFO that has
// delivered part of the file) removes the new file and keeps the old target.
TEST_F(Terminal, CtrlCDuringTheTransferKeepsTheOldTarget) {
  const scratch_dir dir;
  dir.write("dst", "old");
  const auto fifo = dir.path() / "src";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string part(5000, 'x');
  ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));

  terminal_session session(subject(), {"src", "dst"}, dir.path());
  ASSERT_TRUE(session.wait_for(crlf(from_cp852(texts::key_prompt))));
  session.type("5\n");
  ASSERT_TRUE(session.wait_for(crlf(from_cp852(texts::question))));
  session.type("t\n");
  // Halfway: the new file is being written, and the program waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!holds_unnamed_file(session.pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(holds_unnamed_file(session.pid()));
  session.type("\x03");
  EXPECT_EQ(session.finish(), 128 + SIGINT);
  close(feed);
  EXPECT_EQ(dir.read("dst"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
}

// File mode's progress line on a narrow terminal, as the bytes that reach
// it: the last column stays free (a line that fills it wraps on some
// terminals, and the carriage return then goes back to the wrong row), and
// a line shorter than the one before covers all of it. The source comes in
// three steps: 1 MiB less 2 bytes, then after a pause a byte, drawn as
// "1023,9 KiB" done, then after another a byte more, drawn as "1,0 MiB": a
// shorter line, as the rate has fallen too.
TEST_F(Terminal, ProgressLineLeavesTheLastColumnFreeAndCoversTheLineBefore) {
  constexpr std::size_t columns = 35;
  const scratch_dir dir;
  const auto fifo = dir.path() / "src";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  terminal_session session(subject(), {"src", "dst"}, dir.path());
  session.resize(columns);
  const std::string prompt_end = "9223372036854775807): ";
  ASSERT_TRUE(session.wait_for(prompt_end));
  session.type("5\n");
  // Each piece is fed, then read by the program, before the next.
  const auto put = [&](std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t written = write(feed, piece.data(), piece.size());
      if (written <= 0) return;
      piece.remove_prefix(static_cast<std::size_t>(written));
    }
    int unread = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ioctl(feed, FIONREAD, &unread) == 0 && unread > 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  // The pauses are well beyond the second before the first draw and the
  // quarter of a second between draws.
  put(std::string(std::size_t{1024} * 1024 - 2, 'x'));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  put("x");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  put("x");
  close(feed);
  EXPECT_EQ(session.finish(), 0);

  const std::string& screen = session.screen();
  const auto from = screen.find(prompt_end);
  const auto to = screen.find("\r\nZaszyfrowano. ");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << screen;
  const std::string drawn = screen.substr(from + prompt_end.size(), to - from - prompt_end.size());
  EXPECT_NE(drawn.find("Zaszyfrowano 1023,9 KiB"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("Zaszyfrowano 1,0 MiB"), std::string::npos) << drawn;
  // The row as the terminal keeps it: at every carriage return it shows
  // what was drawn since the last one, and nothing of a longer line before.
  const auto trimmed = [](std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  std::string row;
  std::string since_return;
  std::size_t column = 0;
  for (const char c : drawn + "\r") {
    if (c == '\r' || c == '\n') {
      EXPECT_EQ(trimmed(row), trimmed(since_return)) << drawn;
      if (c == '\n') row.clear();
      since_return.clear();
      column = 0;
      continue;
    }
    if (column < row.size()) {
      row[column] = c;
    } else {
      row += c;
    }
    since_return += c;
    ++column;
    EXPECT_LT(column, columns) << "the last column is filled: " << drawn;
  }
}

// The refusal follows the overwrite question. An answer typed with Enter
// ended the question's line; where none was typed there (Ctrl+D, an answer
// that came through a pipe), the cursor still stands beside the question and
// the refusal starts a line of its own. A pipe gets its bytes as ever.
TEST_F(Terminal, RefusalStartsALineOfItsOwn) {
  struct row {
    std::string name;
    std::string typed;  // at the question, on the terminal
    std::string piped;  // or everything, through a pipe
    std::string shown;  // after the question
  };
  const std::string refused = letters(texts::refused) + "\r\n";
  const std::vector<row> rows = {
      {"n and Enter", "n\n", "", "n\r\n" + refused},
      {"Ctrl+D", "\x04", "", "\r\n" + refused},
      {"x, then Ctrl+D", "x\n\x04", "",
       "x\r\n" + letters(texts::question_again) + "\r\n" + refused},
      {"input through a pipe ends", "", "1\\n", "\r\n" + refused},
      {"N through a pipe", "", "1\\nN\\n", "\r\n" + refused},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("dst", "old");
    const auto command = subject().command({"src", "dst"});
    terminal_session session(
        r.piped.empty()
            ? command
            : with_args({"/bin/sh", "-c", "printf '" + r.piped + "' | \"$@\"", "sh"}, command),
        dir.path());
    const std::string asked = letters(texts::key_dialogue + texts::question);
    if (r.piped.empty()) {
      ASSERT_TRUE(session.wait_for(letters(texts::key_prompt)));
      session.type("1\n");
      ASSERT_TRUE(session.wait_for(asked));
      session.type(r.typed);
    }
    EXPECT_EQ(session.finish(), 3);
    EXPECT_EQ(session.screen(), asked + r.shown);
    EXPECT_EQ(dir.read("dst"), "old");
  }
}

// What was typed before the key prompt appeared is still there to be read
// after the echo goes off: "0", then "2", answer the key and the width.
TEST_F(Terminal, AnswersTypedAheadAreKept) {
  const scratch_dir dir;
  dir.write("src", "abc");
  // The program starts once the keys are in the terminal's input.
  terminal_session session(
      with_args({"/bin/sh", "-c", "while [ ! -e go ]; do sleep 0.01; done; exec \"$@\"", "sh"},
                subject().command({"src"})),
      dir.path());
  session.type("0\n2\n");
  ASSERT_TRUE(session.wait_for("0\r\n2\r\n"));
  dir.write("go", "");
  ASSERT_TRUE(session.wait_for("a\r\nbc\r\n"));
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(
      session.screen(),
      "0\r\n2\r\n" + crlf(from_cp852(texts::key_dialogue + texts::width_prompt)) + "a\r\nbc\r\n");
  EXPECT_TRUE(session.echo_on());
}

// A parent that ignores Ctrl+C (a shell's trap, nohup for SIGHUP) is obeyed
// at the key prompt as at every other.
TEST_F(Terminal, CtrlCIgnoredByTheParentStaysIgnoredAtTheKeyPrompt) {
  const scratch_dir dir;
  dir.write("src", "abc");
  terminal_session session(
      with_args({"/bin/sh", "-c", "trap '' INT; exec \"$@\"", "sh"}, subject().command({"src"})),
      dir.path());
  ASSERT_TRUE(session.wait_for(letters(texts::key_prompt)));
  session.type("12\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(session.echo_on());
  session.type("0\n");
  ASSERT_TRUE(session.wait_for(letters(texts::width_prompt)));
  session.type("0\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(session.screen().ends_with("0\r\nabc\r\n")) << session.screen();
  EXPECT_TRUE(session.echo_on());
}

TEST_F(Terminal, SuspendedAtTheKeyPromptShowsEchoThenHidesTheKeyAgain) {
  load(E2E_TEXT_CIPHER);
  if (IsSkipped()) return;
  const std::string key_prompt = crlf(texts::key_prompt_utf8);
  const std::string text_prompt = crlf(texts::text_prompt);
  const scratch_dir dir;
  terminal_session session(subject(), {}, dir.path(), true);
  ASSERT_TRUE(session.wait_for(key_prompt));
  session.type("\x1a");  // Ctrl+Z
  ASSERT_TRUE(session.wait_for("[stopped, echo on]"));
  // Continued: the echo goes off again before the key is typed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (session.echo_on() && std::chrono::steady_clock::now() < deadline) usleep(10000);
  EXPECT_FALSE(session.echo_on());
  session.type("7\n");
  ASSERT_TRUE(session.wait_for(text_prompt));
  session.type("word\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(), key_prompt + "[stopped, echo on]" + text_prompt +
                                  "word\r\n0123wynik: " + reference::repeating_xor("word", 7, 4) +
                                  "\r\n");
  EXPECT_TRUE(session.echo_on());
}

// A stream sent to a file gets its bytes and no more; the terminal gets a
// line break only where the program's own words on it left a line open.
TEST_F(Terminal, OnlyTheTerminalGetsTheLastLineBreak) {
  struct split {
    std::string name;
    std::string command;  // run by sh, the program's arguments in "$@"
    std::string source{};
    std::string screen;
    std::string file;
  };
  const std::vector<split> splits = {
      {.name = "standard error in a file, display mode",
       .command = "printf '0 2\\n' | \"$@\" src 2>file",
       .source = "abc",
       .screen = letters(texts::key_dialogue + texts::width_prompt) + "a\r\nbc\r\n",
       .file = ""},
      {.name = "standard error in a file, a missing source",
       .command = "printf '0\\n' | \"$@\" src 2>file",
       .screen = letters(texts::key_dialogue),
       .file = texts::source_open_error},
      {.name = "standard output in a file, display mode",
       .command = "printf '0 2\\n' | \"$@\" src >file",
       .source = "abc",
       .screen = "",
       .file = texts::key_dialogue + texts::width_prompt + "a\nbc"},
      {.name = "standard output in a file, a missing source",
       .command = "printf '0\\n' | \"$@\" src >file",
       .screen = letters(texts::source_open_error) + "\r\n",
       .file = texts::key_dialogue},
  };
  for (const auto& s : splits) {
    SCOPED_TRACE(s.name);
    const scratch_dir dir;
    if (!s.source.empty()) dir.write("src", s.source);
    terminal_session session(with_args({"/bin/sh", "-c", s.command, "sh"}, subject().command()),
                             dir.path());
    session.finish();
    EXPECT_EQ(session.screen(), s.screen);
    EXPECT_EQ(dir.read("file"), s.file);
  }
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// What a UTF-8 terminal shows: the code page 852 texts as Polish letters,
// and data with every control byte but the line feed as a console's glyph.
// The expected letters are written here in UTF-8, not converted.
class Utf8Terminal : public program_test {};

// The console's glyphs for 0x00 to 0x1F, the line feed aside.
const char* const control_glyphs[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "\n",
                                        "♂", "♀", "♪", "♫", "☼", "►", "◄", "↕", "‼", "¶", "§",
                                        "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

bool has_escape_or_c1(const std::string& screen) {
  if (screen.find('\x1b') != std::string::npos) return true;
  for (std::size_t i = 0; i + 1 < screen.size(); ++i)
    if (screen[i] == '\xC2' && (static_cast<unsigned char>(screen[i + 1]) & 0xE0) == 0x80)
      return true;
  return false;
}

TEST_F(Utf8Terminal, FileCipherSpeaksPolish) {
  const std::string key_prompt =
      "\nPodaj klucz (liczbowy, im większa tym lepiej, \nale nie większa niż "
      "9223372036854775807): ";
  const scratch_dir dir;
  dir.write("src", "secret data");
  dir.write("dst", "old");
  terminal_session session(subject(), {"src", "dst"}, dir.path());
  ASSERT_TRUE(session.wait_for(crlf(key_prompt)));
  session.type("8412345678901\n");
  ASSERT_TRUE(session.wait_for("T/N: "));
  session.type("t\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(),
            crlf(key_prompt + "\n\nPlik docelowy istnieje. Nadpisać? T/N: t\n" +
                 "\nZaszyfrowano. Wynik zapisano w dst.\n" +
                 "Odszyfrujesz tak jak szyfrowałeś, jeżeli podasz ten sam klucz.\n"));

  terminal_session help(subject(), {"--help"}, dir.path());
  EXPECT_EQ(help.finish(), 0);
  EXPECT_TRUE(help.screen().starts_with("Program szyfruje plik źródłowy \r\nWywołanie: "));
  EXPECT_TRUE(help.screen().ends_with("Najlepiej podawać duże liczby.\r\n")) << help.screen();
}

TEST_F(Utf8Terminal, DisplayModeShowsEveryByteAsACodePage852Character) {
  std::string all_bytes;
  std::string expected;
  for (int b = 0; b < 256; ++b) {
    all_bytes += static_cast<char>(b);
    if (b < 0x20) {
      expected += control_glyphs[b];
    } else if (b == 0x7F) {
      expected += "⌂";
    } else if (b < 0x80) {
      expected += static_cast<char>(b);
    } else if (b == 0xF0) {
      expected += "\uFFFD";  // the soft hyphen, a format character
    } else {
      expected += from_cp852(std::string(1, static_cast<char>(b)));
    }
  }
  const scratch_dir dir;
  dir.write("src", all_bytes);
  terminal_session session(subject(), {"src"}, dir.path());
  ASSERT_TRUE(session.wait_for("9223372036854775807): "));
  session.type("0\n");
  ASSERT_TRUE(session.wait_for("wyświetlaniu: "));
  session.type("0\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(session.screen().ends_with("0\r\n" + crlf(expected) + "\r\n")) << session.screen();
  EXPECT_FALSE(has_escape_or_c1(session.screen()));
}

// The result is read in the encoding the word was typed in, whichever the
// build: key 0 shows the word itself, a multibyte letter at its end whole.
TEST_F(Utf8Terminal, TextCipherPromptsAndResults) {
  struct build {
    const char* path;
    std::string key_prompt;
  };
  const build builds[] = {
      {E2E_TEXT_CIPHER, "\nPodaj liczbę będšcš kluczem: "},
      {E2E_TEXT_CIPHER_CP852, "\nPodaj liczbÄ(TM) bÄ(TM)dĹˇcĹˇ kluczem: "},
  };
  const std::pair<std::string, std::string> rows[] = {
      {"0 zażółć\n", "zażółć"},
      {"0 a\x1b[2Jb\n", "a←[2Jb"},
      {"0 a\xC2\x9B"
       "2Jb\n",
       "a\uFFFD2Jb"},               // C1 CSI, in UTF-8
      {"250 abcd\n", "\uFFFDbcd"},  // the first byte becomes 0x9B, no UTF-8
      // Right-to-left override, left-to-right isolate, zero width space.
      {"0 a\u202Eb\u2066c\u200Bd\n", "a\uFFFDb\uFFFDc\uFFFDd"},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.path);
    load(b.path);
    if (IsSkipped()) return;
    const scratch_dir dir;
    for (const auto& [typed, shown] : rows) {
      SCOPED_TRACE(typed);
      terminal_session session(subject(), {}, dir.path());
      ASSERT_TRUE(session.wait_for(crlf(b.key_prompt)));
      session.type(typed);
      EXPECT_EQ(session.finish(), 0);
      EXPECT_TRUE(session.screen().ends_with("wynik: " + shown + "\r\n")) << session.screen();
      EXPECT_FALSE(has_escape_or_c1(session.screen())) << session.screen();
    }
  }
}

// Names from the command line are shown like data: a hostile target or
// invocation name puts no escape sequence on the screen, though the file
// gets the name exactly.
TEST_F(Utf8Terminal, HostileNamesAreShownNotObeyed) {
  const scratch_dir dir;
  dir.write("src", "abc");
  const std::string target = "out\x1b]0;NAMEPWN\x07\x1b[2J\x1b[31m\n.bin";
  terminal_session session(subject(), {"src", target}, dir.path());
  ASSERT_TRUE(session.wait_for("9223372036854775807): "));
  session.type("5\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(session.screen().ends_with(
      crlf("\nZaszyfrowano. Wynik zapisano w out←]0;NAMEPWN•←[2J←[31m◙.bin.\n"
           "Odszyfrujesz tak jak szyfrowałeś, jeżeli podasz ten sam klucz.\n")))
      << session.screen();
  EXPECT_FALSE(has_escape_or_c1(session.screen()));
  EXPECT_EQ(dir.read(target), reference::repeating_xor("abc", 5, 8));

  const std::filesystem::path link = dir.path() / "fc\x1b]0;PWN\x07\x1b[2J\xC2\x9B";
  std::filesystem::create_symlink(subject().command().back(), link);
  for (const auto& args : {std::vector<std::string>{}, {"--help"}}) {
    terminal_session shown(with_args({link.string()}, args), dir.path());
    EXPECT_EQ(shown.finish(), args.empty() ? 1 : 0);
    EXPECT_NE(shown.screen().find("/fc←]0;PWN•←[2J\uFFFD"), std::string::npos) << shown.screen();
    EXPECT_FALSE(has_escape_or_c1(shown.screen())) << shown.screen();
  }
}

// A name that would read in another order than it is written in, or hide
// what it holds, shows its format characters as U+FFFD; the file gets the
// name exactly.
TEST_F(Utf8Terminal, NamesThatReorderOrHideShowWhatTheyHold) {
  const scratch_dir dir;
  dir.write("src", "abc");
  const std::string target = "a\u202Eb\u2066c\u200Bd\u2028.bin";
  terminal_session session(subject(), {"src", target}, dir.path());
  ASSERT_TRUE(session.wait_for("9223372036854775807): "));
  session.type("5\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_NE(session.screen().find("Wynik zapisano w a\uFFFDb\uFFFDc\uFFFDd\uFFFD.bin."),
            std::string::npos)
      << session.screen();
  EXPECT_EQ(dir.read(target), reference::repeating_xor("abc", 5, 8));
}

// The terminal itself named as the target is shown the data as display mode
// shows it: nothing of the file is obeyed as an escape sequence, in every
// character set a terminal can have.
TEST_F(Utf8Terminal, TerminalAsTheTargetShowsTheData) {
  const std::string hostile =
      "AB\x1b]2;PWNED\x07"
      "CD\x1b[2J\x1b[31mRED\x1b[0m\n";
  const std::pair<environment, std::string> terminals[] = {
      {utf8_locale, "AB←]2;PWNED•CD←[2J←[31mRED←[0m"},
      {c_locale, "AB?]2;PWNED?CD?[2J?[31mRED?[0m"},
  };
  for (const auto& [env, shown] : terminals) {
    SCOPED_TRACE(env.front().second);
    const scratch_dir dir;
    dir.write("esc.bin", hostile);
    terminal_session session(subject(), {"esc.bin", "/dev/tty"}, dir.path(), false, env);
    ASSERT_TRUE(session.wait_for("9223372036854775807): "));
    session.type("0\n");
    ASSERT_TRUE(session.wait_for("T/N: "));
    session.type("t\n");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_NE(session.screen().find(shown + "\r\n"), std::string::npos) << session.screen();
    EXPECT_FALSE(has_escape_or_c1(session.screen())) << session.screen();
  }
}

// LANG names a UTF-8 locale that is not installed (as in many containers):
// setlocale cannot load it, and the name still says the terminal is UTF-8.
TEST_F(Utf8Terminal, AUtf8LocaleThatIsNotInstalledStillMeansUtf8) {
  const scratch_dir dir;
  const scratch_dir no_locales;
  dir.write("src", "A\x1b[2JB");
  terminal_session session(subject(), {"src"}, dir.path(), false,
                           {{"LANG", "en_US.UTF-8"}, {"LOCPATH", no_locales.path().string()}});
  ASSERT_TRUE(session.wait_for("9223372036854775807): "));
  session.type("0 0\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_NE(session.screen().find("im większa tym lepiej"), std::string::npos) << session.screen();
  EXPECT_TRUE(session.screen().ends_with("wyświetlaniu: A←[2JB\r\n")) << session.screen();
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Terminals whose character set is not UTF-8 get the texts in their own set
// and every byte of names and data that the set prints, '?' for the rest:
// no control byte but the line breaks.
bool only_printable(const std::string& screen, bool latin2) {
  for (const char c : screen) {
    const auto b = static_cast<unsigned char>(c);
    const bool fine = b == '\r' || b == '\n' || (b >= 0x20 && b < 0x7F) || (latin2 && b >= 0xA0);
    if (!fine) return false;
  }
  return true;
}

// A file as display mode shows it with key 0 and no line breaks.
std::string shown_file(const program& subject, const std::string& content, const environment& env) {
  const scratch_dir dir;
  dir.write("src", content);
  terminal_session session(subject, {"src"}, dir.path(), false, env);
  if (!session.wait_for("): ")) return "no key prompt: " + session.screen();
  session.type("0 0\n");
  session.finish();
  return session.screen();
}

// The escapes a hostile file would send, BEL, BS, DEL, CSI of an 8-bit
// terminal (0x9B), and code page 852's "ą" (0xA5).
const std::string hostile =
    "AB\x1b]2;PWNED\x07"
    "CD\x1b[2J\x08\x7f\x9b\xa5Z";

class AsciiTerminal : public program_test {};

TEST_F(AsciiTerminal, FileCipherWritesPlainAscii) {
  const scratch_dir dir;
  dir.write("src", "abc");
  terminal_session session(subject(), {"src", "dst"}, dir.path(), false, c_locale);
  const std::string key_prompt =
      "\nPodaj klucz (liczbowy, im wieksza tym lepiej, \nale nie wieksza niz "
      "9223372036854775807): ";
  ASSERT_TRUE(session.wait_for(crlf(key_prompt)));
  session.type("5\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(),
            crlf(key_prompt + "\n\nZaszyfrowano. Wynik zapisano w dst.\n" +
                 "Odszyfrujesz tak jak szyfrowales, jezeli podasz ten sam klucz.\n"));

  const std::string shown = shown_file(subject(), hostile, c_locale);
  EXPECT_TRUE(shown.ends_with("wyswietlaniu: AB?]2;PWNED?CD?[2J????Z\r\n")) << shown;
  EXPECT_TRUE(only_printable(shown, false)) << shown;
}

TEST_F(AsciiTerminal, TextCipherWritesPlainAscii) {
  const std::pair<const char*, std::string> builds[] = {
      {E2E_TEXT_CIPHER, "\nPodaj liczbe bed?c? kluczem: "},
      {E2E_TEXT_CIPHER_CP852, "\nPodaj liczbA(TM) bA(TM)dL?cL? kluczem: "},
  };
  for (const auto& [path, key_prompt] : builds) {
    SCOPED_TRACE(path);
    load(path);
    if (IsSkipped()) return;
    const scratch_dir dir;
    terminal_session session(subject(), {}, dir.path(), false, c_locale);
    ASSERT_TRUE(session.wait_for(crlf(key_prompt)));
    session.type("0 a\x1b[2J\x9b\xc5\xbc\n");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_TRUE(session.screen().ends_with("wynik: a?[2J???\r\n")) << session.screen();
    EXPECT_TRUE(only_printable(session.screen(), false)) << session.screen();
  }
}

// A Latin-2 locale of the test's own, made by localedef: the system need
// not have one installed.
class Latin2Terminal : public program_test {
 protected:
  static void SetUpTestSuite() {
    if (access("/usr/bin/localedef", X_OK) != 0) return;
    locales_.emplace();
    const auto made = run_process({"/usr/bin/localedef", "-i", "pl_PL", "-f", "ISO-8859-2",
                                   (locales_->path() / "pl_PL.ISO-8859-2").string()},
                                  "", locales_->path());
    ready_ = made.status == 0 || std::filesystem::exists(locales_->path() / "pl_PL.ISO-8859-2");
  }
  static void TearDownTestSuite() { locales_.reset(); }
  void SetUp() override {
    if (!ready_)
      GTEST_SKIP() << "localedef could not make pl_PL.ISO-8859-2 (apt-get install locales)";
    program_test::SetUp();
  }
  static environment latin2() {
    return {{"LC_ALL", "pl_PL.ISO-8859-2"}, {"LOCPATH", locales_->path().string()}};
  }

 private:
  static inline std::optional<scratch_dir> locales_;
  static inline bool ready_ = false;
};

TEST_F(Latin2Terminal, FileCipherWritesLatin2) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  const std::string shown = shown_file(subject(), hostile + all_bytes, latin2());
  EXPECT_NE(shown.find("im wi\xEAksza tym lepiej, \r\nale nie wi\xEAksza ni\xBF"),
            std::string::npos)
      << shown;
  // Code page 852's "ą" is Latin-2's 0xB1; its 0x9B ("Ť") is 0xAB.
  EXPECT_NE(shown.find("AB?]2;PWNED?CD?[2J??\xAB\xB1Z"), std::string::npos) << shown;
  EXPECT_TRUE(only_printable(shown, true)) << shown;
}

TEST_F(Latin2Terminal, TextCipherShowsTheWordAsTyped) {
  const std::pair<const char*, std::string> builds[] = {
      {E2E_TEXT_CIPHER,
       "\nPodaj liczb\xEA b\xEA"
       "d\xB9"
       "c\xB9 kluczem: "},
      {E2E_TEXT_CIPHER_CP852,
       "\nPodaj liczb\xC4(TM) b\xC4(TM)d\xC5\xB7"
       "c\xC5\xB7 kluczem: "},
  };
  for (const auto& [path, key_prompt] : builds) {
    SCOPED_TRACE(path);
    load(path);
    if (IsSkipped()) return;
    const scratch_dir dir;
    terminal_session session(subject(), {}, dir.path(), false, latin2());
    ASSERT_TRUE(session.wait_for(crlf(key_prompt)));
    // "zażółć" in Latin-2, then ESC and CSI.
    session.type("0 za\xBF\xF3\xB3\xE6\x1b\x9b\n");
    EXPECT_EQ(session.finish(), 0);
    EXPECT_TRUE(session.screen().ends_with("wynik: za\xBF\xF3\xB3\xE6??\r\n")) << session.screen();
    EXPECT_TRUE(only_printable(session.screen(), true)) << session.screen();
  }
}

}  // namespace
}  // namespace e2e
