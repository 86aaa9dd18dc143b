#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>

#include "dialogue_case.hpp"
#include "texts.hpp"

// The programs on a real (pseudo-)terminal, as their controlling terminal:
// the key is typed with the echo off, everything else as before.
namespace e2e {
namespace {

class terminal_session {
 public:
  // With job_control, a tiny shell runs the program in a foreground process
  // group of its own (so that Ctrl+Z stops it), writes whether the echo is on
  // each time it stops, and lets it go on.
  // `locale` is the program's LC_ALL: "C" keeps the bytes as they are,
  // "C.UTF-8" makes the terminal show the letters they stand for.
  terminal_session(const program& subject, const std::vector<std::string>& args,
                   const std::filesystem::path& cwd, bool job_control = false,
                   const char* locale = "C")
      : terminal_session(with_args(subject.command(), args), cwd, job_control, locale) {}
  terminal_session(std::vector<std::string> argv, const std::filesystem::path& cwd,
                   bool job_control = false, const char* locale = "C") {
    std::vector<char*> raw;
    for (auto& word : argv) raw.push_back(word.data());
    raw.push_back(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("LC_ALL", locale, 1);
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

  // Reads the screen until it ends with `text` (or 10 seconds pass).
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!screen_.ends_with(text) && std::chrono::steady_clock::now() < deadline) {
      if (!read_some(100)) break;
    }
    return screen_.ends_with(text);
  }

  void type(const std::string& keys) const {
    EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void send(int signal_number) const { kill(pid_, signal_number); }

  bool echo_on() const {
    termios mode{};
    return tcgetattr(master_, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
  }

  // Reads the rest of the screen and the way the program ended.
  int finish() {
    while (read_some(5000)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& screen() const { return screen_; }

 private:
  static std::vector<std::string> with_args(std::vector<std::string> argv,
                                            const std::vector<std::string>& args) {
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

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

  bool read_some(int timeout_ms) {
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool waited_ = false;
  std::string screen_;
};

class Terminal : public program_test {};

TEST_F(Terminal, FileCipherKeyIsNotEchoedButTheAnswerIs) {
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("src", "secret data");
  dir.write("dst", "old");
  terminal_session session(subject(), {"src", "dst"}, dir.path());
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for(crlf(texts::key_prompt)));
  session.type("8412345678901\n");
  ASSERT_TRUE(session.wait_for(crlf(texts::question)));
  session.type("t\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(),
            crlf(texts::key_dialogue + texts::question) + "t\r\n" + crlf(texts::report("dst")));
  EXPECT_EQ(dir.read("dst"), repeating_xor("secret data", 8412345678901ull, 8));
  EXPECT_TRUE(session.echo_on());
}

TEST_F(Terminal, FileCipherWidthIsEchoed) {
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("src", "abc");
  terminal_session session(subject(), {"src"}, dir.path());
  ASSERT_TRUE(session.wait_for(crlf(texts::key_prompt)));
  session.type("0\n");
  ASSERT_TRUE(session.wait_for(crlf(texts::width_prompt)));
  session.type("2\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(), crlf(texts::key_dialogue + texts::width_prompt) + "2\r\na\r\nbc");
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
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE}) {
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
    }
  }
}

// Once the key is read, the key prompt's handlers give way to the
// transfer's own: Ctrl+C halfway through a slow source (a FIFO that has
// delivered part of the file) removes the new file and keeps the old target.
TEST_F(Terminal, CtrlCDuringTheTransferKeepsTheOldTarget) {
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("dst", "old");
  const auto fifo = dir.path() / "src";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const std::string part(5000, 'x');
  ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      found.insert(entry.path().filename().string());
    return found;
  };

  terminal_session session(subject(), {"src", "dst"}, dir.path());
  ASSERT_TRUE(session.wait_for(crlf(texts::key_prompt)));
  session.type("5\n");
  ASSERT_TRUE(session.wait_for(crlf(texts::question)));
  session.type("t\n");
  // Halfway: the new file stands beside the target, and the program waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (names().size() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(names().size(), 3U);
  session.type("\x03");
  EXPECT_EQ(session.finish(), 128 + SIGINT);
  close(feed);
  EXPECT_EQ(dir.read("dst"), "old");
  EXPECT_EQ(names(), (std::set<std::string>{"src", "dst"}));
}

// What was typed before the key prompt appeared is still there to be read
// after the echo goes off: "0", then "2", answer the key and the width.
TEST_F(Terminal, AnswersTypedAheadAreKept) {
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("src", "abc");
  // The program starts once the keys are in the terminal's input.
  std::vector<std::string> argv = {"/bin/sh", "-c",
                                   "while [ ! -e go ]; do sleep 0.01; done; exec \"$@\"", "sh"};
  for (const auto& word : subject().command()) argv.push_back(word);
  argv.emplace_back("src");
  terminal_session session(argv, dir.path());
  session.type("0\n2\n");
  ASSERT_TRUE(session.wait_for("0\r\n2\r\n"));
  dir.write("go", "");
  ASSERT_TRUE(session.wait_for("a\r\nbc"));
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(),
            "0\r\n2\r\n" + crlf(texts::key_dialogue + texts::width_prompt) + "a\r\nbc");
  EXPECT_TRUE(session.echo_on());
}

// A parent that ignores Ctrl+C (a shell's trap, nohup for SIGHUP) is obeyed
// at the key prompt as at every other.
TEST_F(Terminal, CtrlCIgnoredByTheParentStaysIgnoredAtTheKeyPrompt) {
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("src", "abc");
  std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' INT; exec \"$@\"", "sh"};
  for (const auto& word : subject().command()) argv.push_back(word);
  argv.emplace_back("src");
  terminal_session session(argv, dir.path());
  ASSERT_TRUE(session.wait_for(crlf(texts::key_prompt)));
  session.type("12\x03");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(session.echo_on());
  session.type("0\n");
  ASSERT_TRUE(session.wait_for(crlf(texts::width_prompt)));
  session.type("0\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(session.screen().ends_with("0\r\nabc")) << session.screen();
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (session.echo_on() && std::chrono::steady_clock::now() < deadline) usleep(10000);
  EXPECT_FALSE(session.echo_on());
  session.type("7\n");
  ASSERT_TRUE(session.wait_for(text_prompt));
  session.type("word\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(), key_prompt + "[stopped, echo on]" + text_prompt +
                                  "word\r\n0123wynik: " + repeating_xor("word", 7, 4) + "\r\n");
  EXPECT_TRUE(session.echo_on());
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
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
  const std::string key_prompt =
      "\nPodaj klucz (liczbowy, im większa tym lepiej, \nale nie większa niż "
      "9223372036854775807): ";
  const scratch_dir dir;
  dir.write("src", "secret data");
  dir.write("dst", "old");
  terminal_session session(subject(), {"src", "dst"}, dir.path(), false, "C.UTF-8");
  ASSERT_TRUE(session.wait_for(crlf(key_prompt)));
  session.type("8412345678901\n");
  ASSERT_TRUE(session.wait_for("T/N: "));
  session.type("t\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_EQ(session.screen(),
            crlf(key_prompt + "\n\nPlik docelowy istnieje. Nadpisać? T/N: t\n" +
                 "\nZaszyfrowano. Wynik zapisano w dst.\n" +
                 "Odszyfrujesz tak jak szyfrowałeś, jeżeli podasz ten sam klucz."));

  terminal_session help(subject(), {"--help"}, dir.path(), false, "C.UTF-8");
  EXPECT_EQ(help.finish(), 0);
  EXPECT_TRUE(help.screen().starts_with("Program szyfruje plik źródłowy \r\nWywołanie: "));
  EXPECT_TRUE(help.screen().ends_with("Najlepiej podawać duże liczby.\r\n")) << help.screen();
}

TEST_F(Utf8Terminal, DisplayModeShowsEveryByteAsACodePage852Character) {
  load(E2E_FILE_CIPHER);
  if (IsSkipped()) return;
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
    } else {
      expected += from_cp852(std::string(1, static_cast<char>(b)));
    }
  }
  const scratch_dir dir;
  dir.write("src", all_bytes);
  terminal_session session(subject(), {"src"}, dir.path(), false, "C.UTF-8");
  ASSERT_TRUE(session.wait_for("9223372036854775807): "));
  session.type("0\n");
  ASSERT_TRUE(session.wait_for("wyświetlaniu: "));
  session.type("0\n");
  EXPECT_EQ(session.finish(), 0);
  EXPECT_TRUE(session.screen().ends_with("0\r\n" + crlf(expected))) << session.screen();
  EXPECT_FALSE(has_escape_or_c1(session.screen()));
}

TEST_F(Utf8Terminal, TextCipherPromptsAndResults) {
  struct build {
    const char* path;
    std::string key_prompt;
    std::string escape_shown;  // key 0, word "a<ESC>[2Jb"
    std::string high_shown;    // key 128, word "abcd": the first byte becomes E1
  };
  const build builds[] = {
      {E2E_TEXT_CIPHER, "\nPodaj liczbę będšcš kluczem: ", "a←[2Jb",
       "\xEF\xBF\xBD"
       "bcd"},
      {E2E_TEXT_CIPHER_CP852, "\nPodaj liczbÄ(TM) bÄ(TM)dĹˇcĹˇ kluczem: ", "a←[2Jb", "ßbcd"},
  };
  for (const auto& b : builds) {
    SCOPED_TRACE(b.path);
    load(b.path);
    if (IsSkipped()) return;
    const scratch_dir dir;
    for (const auto& [typed, shown] :
         {std::pair<std::string, std::string>{"0 a\x1b[2Jb\n", b.escape_shown},
          {"128 abcd\n", b.high_shown}}) {
      terminal_session session(subject(), {}, dir.path(), false, "C.UTF-8");
      ASSERT_TRUE(session.wait_for(crlf(b.key_prompt)));
      session.type(typed);
      EXPECT_EQ(session.finish(), 0);
      EXPECT_TRUE(session.screen().ends_with("wynik: " + shown + "\r\n")) << session.screen();
    }
  }
}

}  // namespace
}  // namespace e2e
