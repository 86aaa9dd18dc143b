// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "tmux_screen.hpp"
#include "typed_key.hpp"

// What only the Windows build has: its console streams are text streams.
// These expectations are written as the bytes that really cross the pipes.
namespace e2e {
namespace {

class WindowsConsole : public program_test {};

TEST_F(WindowsConsole, FileCipher) {
  const std::string asked = crlf(texts::key_dialogue + texts::question);
  const std::vector<dialogue_case> cases = {
      {.name = "CR LF after the key and the answer",
       .args = {"src", "dst"},
       .before = {{"src", "abc"}, {"dst", "old"}},
       .input = "1\r\nT\r\n",
       .out = asked + crlf(texts::report("dst")),
       .after = {{"dst", "`bc"}}},
      {.name = "CR LF after the width",
       .args = {"src"},
       .before = {{"src", "abcd"}},
       .input = "0\r\n2\r\n",
       .out = crlf(texts::key_dialogue + texts::width_prompt) + "a\r\nbc\r\nd"},
      {.name = "Ctrl+Z ends the input before the answer",
       .args = {"src", "dst"},
       .before = {{"src", "abc"}, {"dst", "old"}},
       .input = "1\r\n\x1aT\r\n",
       .out = asked,
       .err = texts::refused,
       .status = 3,
       .after = {{"dst", "old"}}},
      {.name = "a transformed line feed comes out as CR LF",
       .args = {"src"},
       .before = {{"src", "\x0b\x0b"}},
       .input = "1\r\n9\r\n",
       .out = crlf(texts::key_dialogue + texts::width_prompt) + "\r\n\x0b"},
      {.name = "files stay binary: CR LF in the source is kept",
       .args = {"src", "dst"},
       .before = {{"src", "a\r\nb\n"}},
       .input = "0\r\n",
       .out = crlf(texts::key_dialogue + texts::report("dst")),
       .after = {{"dst", "a\r\nb\n"}}},
  };
  for (const auto& c : cases) check_dialogue(subject(), c, expectations::exact);
}

// Files are opened by their UTF-16 names: names that the ANSI code page
// cannot spell reach the right files.
TEST_F(WindowsConsole, NamesOutsideTheAnsiCodePage) {
  const std::pair<std::string, std::string> names[] = {
      {"Москва.txt", "zażółć.bin"}, {"źródło.txt", "Отчёт.bin"}, {"★ notes.txt", "wynik★.bin"}};
  for (const auto& [source, target] : names) {
    SCOPED_TRACE(source + " -> " + target);
    const scratch_dir dir;
    const auto result = subject().run({source, target}, "5\r\n", dir.path(), [&] {
      dir.clear();
      dir.write(source, "data");
    });
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read(target), reference::repeating_xor("data", 5, 8));
    const auto shown = subject().run({source}, "5\r\n0\r\n", dir.path());
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(shown.out.ends_with(reference::repeating_xor("data", 5, 8))) << shown.out;
  }
}

// What Windows keeps of a file beside its bytes: a replaced target keeps
// its attributes, a read-only one is refused, and a hard-linked one is
// written in place so that every name sees the new bytes.
TEST_F(WindowsConsole, ReplacedTargetKeepsWhatWindowsKeeps) {
  // attrib shows a file as a column of letters, then its full name
  // ("A    H       Z:\...\dst"). Now and then Wine's cmd answers with
  // something else; ask again rather than read letters from that.
  const auto letters = [&](const scratch_dir& dir, std::vector<std::string> args) {
    const auto argv = with_args({subject().command().front(), "cmd", "/c", "attrib"}, args);
    std::string shown;
    for (int attempt = 0; attempt < 4; ++attempt) {
      shown = subject().launch(argv, "", dir.path()).out;
      const auto drive = shown.find(":\\");
      if (drive != std::string::npos && drive > 1 && shown.find("dst") != std::string::npos)
        return shown.substr(0, drive - 1);
    }
    ADD_FAILURE() << "attrib said: " << shown;
    return shown;
  };
  for (const auto& [flag, letter] : {std::pair{"+h", 'H'}, std::pair{"+s", 'S'}}) {
    SCOPED_TRACE(flag);
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("dst", "old");
    const auto before = letters(dir, {flag, "dst", "&", "attrib", "dst"});
    ASSERT_NE(before.find(letter), std::string::npos) << before;
    const auto result = subject().run({"src", "dst"}, "5\r\nT\r\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("dst"), reference::repeating_xor("data", 5, 8));
    EXPECT_EQ(letters(dir, {"dst"}), before);
  }
  {
    SCOPED_TRACE("read-only");
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("dst", "old");
    ASSERT_NE(letters(dir, {"+r", "dst", "&", "attrib", "dst"}).find('R'), std::string::npos);
    const auto result = subject().run({"src", "dst"}, "5\r\nT\r\n", dir.path());
    EXPECT_EQ(result.err, crlf(texts::target_open_error));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("dst"), "old");
  }
  {
    SCOPED_TRACE("hard-linked");
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("dst", "old");
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    const auto result = subject().run({"src", "dst"}, "5\r\nT\r\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read("dst"), reference::repeating_xor("data", 5, 8));
    EXPECT_EQ(dir.read("other"), reference::repeating_xor("data", 5, 8));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
  }
}

// A write error that the disk tells of only when the bytes copied over a
// target in place are flushed is a failed write: the old bytes go back,
// under both names. Wine flushes a file through the system's own call,
// which strace makes fail for the target alone, once.
TEST_F(WindowsConsole, FlushThatFailsPutsTheOldBytesBack) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const scratch_dir dir;
  const auto target = dir.path() / "dst";
  const auto argv =
      with_args({"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", target.string(), "-e",
                 "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO:when=1"},
                subject().command({"src", "dst"}));
  const auto result = subject().launch(argv, "5\r\nT\r\n", dir.path(), [&] {
    dir.clear();
    dir.write("src", "new data");
    dir.write("dst", "old bytes");
    // Hard-linked: written in place.
    std::filesystem::create_hard_link(target, dir.path() / "other");
  });
  EXPECT_EQ(result.err, crlf(texts::write_error));
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(dir.read("dst"), "old bytes");
  EXPECT_EQ(dir.read("other"), "old bytes");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "other"}));
}

// Another program's write to the target while the bytes go out (the source
// is a FIFO that the test feeds slowly) is never undone: the run ends as a
// change, with the target as the other program left it, whether it is
// replaced or, hard-linked, written in place.
TEST_F(WindowsConsole, EditDuringTheTransferIsKept) {
  if (!subject().windows()) GTEST_SKIP() << "the Linux build's own test is DuringTransfer";
  for (const bool hard_linked : {false, true}) {
    SCOPED_TRACE(hard_linked ? "written in place" : "replaced");
    const scratch_dir dir;
    dir.write("dst", "old\n");
    if (hard_linked) std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    const auto fifo = dir.path() / "src";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const std::string first(60000, '\0');
    ASSERT_EQ(write(feed, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    auto running = std::async(std::launch::async, [&] {
      return subject().run({"src", "dst"}, "5\r\nT\r\n", dir.path());
    });
    // The program has answered the question and read what was there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int waiting = 1; waiting > 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (ioctl(feed, FIONREAD, &waiting) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
      std::ofstream edit(dir.path() / "dst", std::ios::app);
      edit << "EDIT\n";
    }
    close(feed);
    const auto result = running.get();
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, crlf(texts::target_changed));
    EXPECT_EQ(dir.read("dst"), "old\nEDIT\n");
    auto expected = std::set<std::string>{"src", "dst"};
    if (hard_linked) expected.insert("other");
    EXPECT_EQ(names_in(dir.path()), expected) << "something was left behind";
  }
}

// A kill at any write of a copy in place leaves the target old, or new, or
// its old bytes whole in a journal beside it, on the disk before the first
// byte went over the target.
TEST_F(WindowsConsole, KillDuringTheCopyInPlaceLeavesTheOldBytes) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const std::string data = std::string(3 * 512 * 1024 + 5, 'n');
  const std::string old_bytes = std::string(2 * 512 * 1024 + 3, 'o');
  const std::string secret = reference::repeating_xor(data, key, 8);
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE("killed at write " + std::to_string(nth));
    const scratch_dir dir;
    const auto target = dir.path() / "dst";
    const auto argv = with_args({"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", target.string(),
                                 "-e", "trace=write,pwrite64", "-e",
                                 "inject=write,pwrite64:signal=KILL:when=" + std::to_string(nth)},
                                subject().command({"src", "dst"}));
    const auto result = subject().launch(argv, key_typed + "T\r\n", dir.path(), [&] {
      dir.clear();
      dir.write("src", data);
      dir.write("dst", old_bytes);
      // Hard-linked: written in place.
      std::filesystem::create_hard_link(target, dir.path() / "other");
    });
    EXPECT_NE(result.status, 0);
    const auto now = dir.read("dst").value_or("");
    const std::string journal = name_starting(dir.path(), ".dst.file_cipher-old-");
    if (now != old_bytes && now != secret) {
      ASSERT_FALSE(journal.empty()) << "the target mixed, and no journal holds its old bytes";
    }
    if (!journal.empty()) {
      EXPECT_TRUE(dir.read(journal) == old_bytes) << "the journal is not whole";
    }
  }
}

// `folder` as a drive of its own in the Wine prefix (a dosdevices link, as
// a mapped drive or subst gives one on Windows), for as long as it lives:
// the first letter free from Y: down.
class mapped_drive {
 public:
  explicit mapped_drive(const std::filesystem::path& folder) {
    const auto devices = std::filesystem::path(E2E_WINEPREFIX) / "dosdevices";
    for (char letter = 'y'; letter > 'g'; --letter) {
      link_ = devices / (std::string(1, letter) + ":");
      if (symlink(folder.c_str(), link_.c_str()) == 0) {
        root_ = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
        return;
      }
    }
    throw std::runtime_error("no drive letter free in " + devices.string());
  }
  ~mapped_drive() { unlink(link_.c_str()); }
  mapped_drive(const mapped_drive&) = delete;
  mapped_drive& operator=(const mapped_drive&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::filesystem::path link_;
  std::string root_;
};

// `path` as Windows spells it after `prefix`: Z: reaches the whole Linux
// tree, \\?\unix reaches it in Wine without a drive.
std::string windows_name(const std::string& prefix, const std::filesystem::path& path) {
  std::string name = prefix + path.string();
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Standard output redirected by a shell (`>> f`) around the program run with
// `args`. Display mode reading back its own output would write for ever: a
// size limit ends it.
process_result run_redirected(const program& subject, const std::vector<std::string>& args,
                              const std::string& redirect, const std::filesystem::path& cwd) {
  return subject.launch(with_args({"/bin/sh", "-c", "ulimit -f 2048; \"$@\" " + redirect, "sh"},
                                  subject.command(args)),
                        key_typed + "T\n10\n", cwd);
}

// The names one file in `dir` goes by, `drive` being a drive of its own for
// `dir`: they share nothing but the file.
struct name_forms {
  name_forms(const scratch_dir& dir, const mapped_drive& drive, const std::string& file)
      : plain(file),
        on_z(windows_name("Z:", dir.path() / file)),
        unix_path(windows_name("\\\\?\\unix", dir.path() / file)),
        on_drive(drive.root() + file),
        long_on_drive("\\\\?\\" + on_drive),
        device_on_z("\\\\.\\" + on_z) {}
  std::string plain, on_z, unix_path, on_drive, long_on_drive, device_on_z;
};

TEST_F(WindowsConsole, SameFileUnderEveryNameForm) {
  using form = std::string name_forms::*;
  const std::pair<form, form> pairs[] = {
      {&name_forms::on_drive, &name_forms::on_z},
      {&name_forms::on_z, &name_forms::on_drive},
      {&name_forms::plain, &name_forms::unix_path},
      {&name_forms::unix_path, &name_forms::on_drive},
      {&name_forms::plain, &name_forms::long_on_drive},
      {&name_forms::plain, &name_forms::device_on_z},
  };
  const std::string data = sample_bytes(100);
  for (const auto& [source, target] : pairs) {
    const scratch_dir dir;
    const mapped_drive drive(dir.path());
    const name_forms src(dir, drive, "src");
    SCOPED_TRACE(src.*source + " -> " + src.*target);
    dir.write("src", data);
    const auto result = subject().run({src.*source, src.*target}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.out, crlf(texts::key_dialogue));
    EXPECT_EQ(result.err, crlf(texts::same_file));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("src"), data);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"src"});
  }
  // The drive leads where it should: a copy through it is written.
  const scratch_dir dir;
  const mapped_drive drive(dir.path());
  dir.write("src", data);
  const auto copied = subject().run({name_forms(dir, drive, "src").on_z, drive.root() + "dst"},
                                    key_typed, dir.path());
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(dir.read("dst"), reference::repeating_xor(data, key, 8));
}

// Standard output redirected into the target or the source, named in
// another form: refused before anything is asked.
TEST_F(WindowsConsole, StandardOutputIntoAFileNamedInAnotherForm) {
  const scratch_dir dir;
  const mapped_drive drive(dir.path());
  const std::vector<std::vector<std::string>> runs = {
      {"f", windows_name("\\\\?\\unix", dir.path() / "t")},
      {"f", drive.root() + "t"},
      {windows_name("\\\\?\\unix", dir.path() / "t")},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    dir.write("f", "source bytes");
    dir.write("t", "target bytes");
    const auto result = run_redirected(subject(), args, ">> t", dir.path());
    EXPECT_EQ(result.err, crlf(texts::same_file));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("f"), "source bytes");
    EXPECT_EQ(dir.read("t"), "target bytes");
  }
}

// Two small tmpfs mounts as two drives. Wine gives a drive added while it
// runs no volume serial, and a fresh tmpfs numbers its files from the same
// start: s.txt, made first on each, has the same id on either volume.
class TwoTmpfsDrives : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "mounting two small tmpfs needs root";
    for (const char* name : {"x", "y"}) {
      std::filesystem::create_directory(dir_.path() / name);
      drives_.push_back(std::make_unique<mapped_drive>(dir_.path() / name));
    }
    if (const std::string why_not = mount_afresh(); !why_not.empty()) GTEST_SKIP() << why_not;
  }
  void TearDown() override {
    drives_.clear();
    unmount();
  }

  // Both mounts made again, s.txt on each holding its folder's name: a
  // replaced target has an id of its own. Why they cannot be, if so.
  std::string mount_afresh() {
    unmount();
    for (const char* name : {"x", "y"}) {
      const auto folder = dir_.path() / name;
      if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
        return std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
      mounted_.push_back(folder);
      dir_.write(std::string(name) + "/s.txt", name);
    }
    struct stat on_x {};
    struct stat on_y {};
    if (stat((dir_.path() / "x/s.txt").c_str(), &on_x) != 0 ||
        stat((dir_.path() / "y/s.txt").c_str(), &on_y) != 0 || on_x.st_ino != on_y.st_ino)
      return "the two tmpfs gave their first files different inode numbers";
    return {};
  }
  void unmount() {
    for (const auto& folder : mounted_) umount2(folder.c_str(), MNT_DETACH);
    mounted_.clear();
  }

  // s.txt on the first drive or the second.
  std::string x() const { return drives_[0]->root() + "s.txt"; }
  std::string y() const { return drives_[1]->root() + "s.txt"; }

  scratch_dir dir_;
  std::vector<std::filesystem::path> mounted_;
  std::vector<std::unique_ptr<mapped_drive>> drives_;
};

TEST_F(TwoTmpfsDrives, FilesWithOneIdAreTwoFiles) {
  struct row {
    std::vector<std::string> args;
    std::string source, target;
  };
  const row rows[] = {
      {{x(), y()}, "x", "y"},
      {{y(), windows_name("\\\\?\\unix", dir_.path() / "x/s.txt")}, "y", "x"},
  };
  for (const auto& [args, source, target] : rows) {
    SCOPED_TRACE(args.front() + " -> " + args.back());
    ASSERT_EQ(mount_afresh(), "");
    const auto result = subject().run(args, key_typed + "T\n", dir_.path());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir_.read(source + "/s.txt"), source);
    EXPECT_EQ(dir_.read(target + "/s.txt"), reference::repeating_xor(source, key, 8));
  }
}

// What the id alone cannot tell, one file under two names still is: a hard
// link, the \\?\unix form, and standard output redirected into the target.
TEST_F(TwoTmpfsDrives, OneFileIsStillOne) {
  const std::string unix_form = windows_name("\\\\?\\unix", dir_.path() / "x/s.txt");
  struct row {
    std::vector<std::string> args;
    std::string redirect;
  };
  const row rows[] = {
      {{x(), drives_[0]->root() + "link"}, ""},
      {{unix_form, x()}, ""},
      {{"f", x()}, ">> x/s.txt"},
      {{"f", unix_form}, ">> x/s.txt"},
  };
  dir_.write("f", "f");
  for (const auto& [args, redirect] : rows) {
    SCOPED_TRACE(args.front() + " -> " + args.back() + " " + redirect);
    ASSERT_EQ(mount_afresh(), "");
    std::filesystem::create_hard_link(dir_.path() / "x/s.txt", dir_.path() / "x/link");
    const auto result = run_redirected(subject(), args, redirect, dir_.path());
    EXPECT_EQ(result.err, crlf(texts::same_file));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir_.read("x/s.txt"), "x");
    EXPECT_EQ(dir_.read("y/s.txt"), "y");
  }
}

TEST_F(WindowsConsole, TextCipher) {
  load(E2E_TEXT_CIPHER);
  if (IsSkipped()) return;
  const std::string prompts = crlf(texts::key_prompt_utf8 + texts::text_prompt);
  const std::vector<dialogue_case> cases = {
      {.name = "CR LF at both prompts",
       .input = "0\r\nabc\r\n",
       .out = prompts + "012wynik: abc\r\n"},
      {.name = "Ctrl+Z ends the input before the word",
       .input = "0\r\n\x1a"
                "abc\r\n",
       .out = prompts,
       .err = crlf(texts::no_text),
       .status = 1},
      {.name = "Ctrl+Z ends the word",
       .input = "0 ab\x1a"
                "cd\r\n",
       .out = prompts + "01wynik: ab\r\n"},
  };
  for (const auto& c : cases) check_dialogue(subject(), c, expectations::exact);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A real Windows console: Wine gives one to a program started on a
// terminal, and tmux is that terminal.
class WindowsConsoleScreen : public tmux_test {};

TEST_F(WindowsConsoleScreen, FileCipherShowsLettersAndGlyphs) {
  const scratch_dir dir;
  // An attempt to retitle the window and clear the screen, a control byte,
  // DEL, and the code page 852 bytes of "ął".
  dir.write("src",
            "ab\x1b]0;PWNED\x07"
            "cd\x1b[2J\x01\x7f\xa5\x88");
  const tmux_screen screen(subject().command({"src"}), dir.path());
  EXPECT_NE(screen.wait_for("9223372036854775807):")
                .find("Podaj klucz (liczbowy, im większa tym lepiej,\n"
                      "ale nie większa niż 9223372036854775807):"),
            std::string::npos);
  screen.type("0");
  screen.enter();
  ASSERT_NE(screen.wait_for("wyświetlaniu:").find("Podaj szerokość kolumny przy wyświetlaniu:"),
            std::string::npos);
  screen.type("0");
  screen.enter();
  const std::string shown = screen.wait_for("ął");
  EXPECT_NE(shown.find("ab←]0;PWNED•cd←[2J☺⌂ął"), std::string::npos) << shown;
}

// The console itself named as the target is shown the data as display mode
// shows it, never the file's escape sequences.
TEST_F(WindowsConsoleScreen, ConsoleAsTheTargetShowsTheData) {
  for (const char* console : {"CONOUT$", "CON"}) {
    SCOPED_TRACE(console);
    const scratch_dir dir;
    dir.write("esc.bin",
              "AB\x1b]2;PWNED\x07"
              "CD\x1b[2J\x1b[31mRED\x1b[0m\n");
    const tmux_screen screen(subject().command({"esc.bin", console}), dir.path());
    ASSERT_NE(screen.wait_for("9223372036854775807):").find("9223372036854775807):"),
              std::string::npos);
    screen.type("0");
    screen.enter();
    ASSERT_NE(screen.wait_for("T/N:").find("T/N:"), std::string::npos);
    screen.type("t");
    screen.enter();
    const std::string shown = screen.wait_for("Zaszyfrowano");
    EXPECT_NE(shown.find("AB←]2;PWNED•CD←[2J←[31mRED←[0m"), std::string::npos) << shown;
  }
}

// The report names the target as the UTF-16 command line has it, letters
// outside the ANSI code page too, and format characters that would reorder
// or hide the name as U+FFFD.
TEST_F(WindowsConsoleScreen, FileCipherNamesTheTargetAsTyped) {
  const std::pair<std::string, std::string> names[] = {
      {"zażółć.bin", "zażółć.bin"},
      {"a\u202Eb\u2066c\u200Bd.bin", "a\uFFFDb\uFFFDc\uFFFDd.bin"},
  };
  for (const auto& [target, shown_name] : names) {
    SCOPED_TRACE(target);
    const scratch_dir dir;
    dir.write("src", "data");
    const tmux_screen screen(subject().command({"src", target}), dir.path());
    ASSERT_NE(screen.wait_for("9223372036854775807):").find("9223372036854775807):"),
              std::string::npos);
    screen.type("5");
    screen.enter();
    // The name is written after the words before it: wait for all of it.
    const std::string report = "Wynik zapisano w " + shown_name + ".";
    const std::string shown = screen.wait_for(report);
    EXPECT_NE(shown.find(report), std::string::npos) << shown;
    EXPECT_EQ(dir.read(target), reference::repeating_xor("data", 5, 8));
  }
}

// Both builds show their prompt, and the result in the console's input code
// page, the one the word was typed in: key 0 gives the word back.
TEST_F(WindowsConsoleScreen, TextCipherPromptsAndTheWordAsTyped) {
  const std::pair<const char*, std::string> builds[] = {
      {E2E_TEXT_CIPHER, "Podaj liczbę będšcš kluczem:"},
      {E2E_TEXT_CIPHER_CP852, "Podaj liczbÄ(TM) bÄ(TM)dĹˇcĹˇ kluczem:"},
  };
  for (const auto& [path, prompt] : builds) {
    load(path);
    if (IsSkipped()) return;
    // Format characters can be typed in UTF-8 only.
    const std::tuple<std::string, std::string, std::string> rows[] = {
        {"852", "zażółć", "zażółć"},
        {"65001", "zażółć", "zażółć"},
        {"65001", "a\u202Eb\u2066c\u200Bd", "a\uFFFDb\uFFFDc\uFFFDd"},
    };
    for (const auto& [code_page, typed, result] : rows) {
      SCOPED_TRACE(std::string(path) + " in code page " + code_page + ": " + typed);
      const scratch_dir dir;
      // Wine's chcp sets the console's code pages for what cmd starts next.
      std::vector<std::string> argv = subject().command();
      argv.pop_back();
      argv.insert(argv.end(),
                  {"cmd", "/c", "chcp " + code_page + " & " + subject().invocation_name()});
      const tmux_screen screen(argv, dir.path());
      ASSERT_NE(screen.wait_for(prompt).find(prompt), std::string::npos);
      screen.type("0 " + typed);
      screen.enter();
      // The word is written after "wynik: ": wait for both.
      const std::string shown = screen.wait_for("wynik: " + result);
      EXPECT_NE(shown.find("wynik: " + result), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace e2e
