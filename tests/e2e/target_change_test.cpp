// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "dialogue_case.hpp"
#include "tests/reference.hpp"
#include "texts.hpp"
#include "typed_key.hpp"

// A world that changes while the program waits: the file asked about is the
// file written, or nothing is written and the run says so.
namespace e2e {
namespace {

using names = std::set<std::string>;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// On both platforms: the .exe under Wine sees the same changes.
class WhileAsked : public program_test {};

// Runs `program src t` with the key typed at once and "T" typed once the
// question has shown, while `meanwhile` (a shell command in the same folder)
// runs between the two.
process_result answer_after(const program& subject, const scratch_dir& dir,
                            const std::string& meanwhile) {
  const auto argv =
      answered_after_the_question("81985529216486895", meanwhile, subject.command({"src", "t"}));
  return subject.launch(argv, "", dir.path());
}

TEST_F(WhileAsked, TargetChangedDuringTheQuestionIsNotWritten) {
  struct row {
    const char* name;
    const char* meanwhile;
    names after;
    bool links = false;  // needs symbolic links as Linux has them
  };
  const row rows[] = {
      {"renamed over", "printf NEW > t2 && mv t2 t", {"src", "t"}},
      {"removed", "rm t", {"src"}},
      {"moved, a link in its place",
       "mv t moved && ln -s elsewhere t",
       {"src", "t", "moved"},
       true},
      {"moved, another file's link in its place",
       "mv t moved && printf NEW > other && ln -s other t",
       {"src", "t", "moved", "other"},
       true},
  };
  for (const auto& r : rows) {
    if (r.links && subject().windows()) continue;
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "data");
    dir.write("t", "ASKED");
    const auto result = answer_after(subject(), dir, r.meanwhile);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, subject().console(texts::target_changed));
    EXPECT_EQ(names_in(dir.path()), r.after) << "something was left behind";
    if (r.after.contains("moved")) {
      EXPECT_EQ(dir.read("moved"), "ASKED");
    }
    if (r.after.contains("other")) {
      EXPECT_EQ(dir.read("other"), "NEW");
    }
    if (r.after.contains("t") && !r.links) {
      EXPECT_EQ(dir.read("t"), "NEW");
    }
  }
}

// Made read-only while the question waits: refused then, as it would have
// been before it.
TEST_F(WhileAsked, TargetMadeReadOnlyDuringTheQuestionIsKept) {
  if (!subject().windows()) GTEST_SKIP() << "root may write a read-only file on Linux";
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("t", "ASKED");
  const auto result = answer_after(subject(), dir, "chmod a-w t");
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(result.err, subject().console(texts::target_open_error));
  EXPECT_EQ(dir.read("t"), "ASKED");
  EXPECT_EQ(names_in(dir.path()), (names{"src", "t"}));
}

// Standard output redirected into the source or the target: display mode
// would read back what it writes, for ever, and file mode would mix its
// dialogue into the files. Refused before anything is read or written, the
// prompts included.
TEST_F(WhileAsked, StandardOutputIntoTheSourceOrTheTargetIsRefused) {
  struct row {
    std::vector<std::string> args;
    const char* redirect;
  };
  const row rows[] = {{{"f"}, ">> f"},
                      {{"f"}, "1<> f"},
                      {{"f", "t"}, ">> f"},
                      {{"f", "t"}, ">> t"},
                      {{"f", "t"}, "> t"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.args.size()) + " path(s), " + r.redirect);
    const scratch_dir dir;
    dir.write("f", "source bytes");
    dir.write("t", "target bytes");
    const auto argv = with_args({"/bin/sh", "-c", std::string("\"$@\" ") + r.redirect, "sh"},
                                subject().command(r.args));
    const auto result = subject().launch(argv, key_typed + "T\n10\n", dir.path());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, subject().console(texts::same_file));
    EXPECT_EQ(dir.read("f"), "source bytes");
    if (std::string(r.redirect) != "> t") {
      EXPECT_EQ(dir.read("t"), "target bytes");
    }
  }
}

// Standard input read from the target: its answers would be written over,
// and on a pipe the program would fill the pipe it waits to read from, for
// ever. Refused before the key, as standard output into the target is.
TEST_F(WhileAsked, StandardInputFromTheTargetIsRefused) {
  struct row {
    const char* target;
    const char* redirect;
    bool linux_names = false;  // names only Linux has
  };
  const row rows[] = {
      {"/dev/stdin", "", true}, {"/proc/self/fd/0", "", true}, {"t", "< t"}, {"./t", "< t"}};
  const std::string answers = key_typed + "T\n";
  for (const auto& r : rows) {
    if (r.linux_names && subject().windows()) continue;
    SCOPED_TRACE(std::string(r.target) + " " + r.redirect);
    const scratch_dir dir;
    dir.write("f", "source bytes");
    dir.write("t", answers);
    const auto argv = with_args({"/bin/sh", "-c", std::string("\"$@\" ") + r.redirect, "sh"},
                                subject().command({"f", r.target}));
    const auto result = subject().launch(argv, answers, dir.path());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, subject().console(texts::same_file));
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(dir.read("t"), answers);
  }
}

// A long name in a deep folder, for which Wine gives no final name: the
// name as given, in full, is replaced.
TEST_F(WhileAsked, LongNameInADeepFolderIsReplaced) {
  const scratch_dir dir;
  const auto deep = dir.path() / std::string(100, 'd') / std::string(100, 'e');
  std::filesystem::create_directories(deep);
  const std::string name(250, 'n');
  write_file(deep / "src", "data");
  write_file(deep / name, "old");
  const auto result = subject().run({"src", name}, key_typed + "T\n", deep);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(deep / name), reference::repeating_xor("data", key, 8));
  EXPECT_EQ(names_in(deep), (names{"src", name}));
}

// 120 times "ż" and ".txt": 124 characters, 244 bytes of UTF-8, a name that
// fits where names are counted in either, as the temporary name beside it
// must (Wine keeps names in UTF-8 on Linux).
TEST_F(WhileAsked, LongPolishNameIsWritten) {
  std::string name;
  for (int i = 0; i < 120; ++i) name += "ż";
  name += ".txt";
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing target" : "new target");
    const scratch_dir dir;
    dir.write("src", "data");
    if (existing) dir.write(name, "old");
    const auto result = subject().run({"src", name}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(dir.read(name), reference::repeating_xor("data", key, 8));
    EXPECT_EQ(names_in(dir.path()), (names{"src", name}));
  }
}

// A named pipe with one instance is asked about without connecting to it,
// which would take the instance from its server, then written directly;
// also when standard output goes into a file, which the program compares
// with the target before the key.
TEST_F(WhileAsked, NamedPipeTargetIsAskedAboutWithoutConnecting) {
  const std::string server = E2E_PIPE_SERVER;
  if (!subject().windows() || server.empty()) GTEST_SKIP() << "Windows' named pipes";
  for (const bool output_to_file : {false, true}) {
    SCOPED_TRACE(output_to_file ? "standard output to a file" : "standard output to a pipe");
    const scratch_dir dir;
    dir.write("src", "through the pipe");
    const std::string pipe = "\\\\.\\pipe\\file_cipher_test_" + std::to_string(getpid());
    auto argv = subject().command();
    argv.back() = server;
    argv.insert(argv.end(), {pipe, "received"});
    const auto running = start_process(argv, "", dir.path());
    std::string said;
    char c = 0;
    while (said.find("ready") == std::string::npos && read(running.out, &c, 1) == 1) said += c;
    ASSERT_NE(said.find("ready"), std::string::npos) << "the pipe's server did not start";
    // Run once: the server takes one client.
    auto result = run_process(output_to_file ? with_args({"/bin/sh", "-c", "\"$@\" > out", "sh"},
                                                         subject().command({"src", pipe}))
                                             : subject().command({"src", pipe}),
                              key_typed + "T\n", dir.path());
    if (output_to_file) result.out = dir.read("out").value_or("");
    int status = 0;
    waitpid(running.pid, &status, 0);
    close(running.out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              subject().console(texts::key_dialogue + texts::question + texts::report(pipe)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server got nothing";
    EXPECT_EQ(dir.read("received"), reference::repeating_xor("through the pipe", key, 8));
  }
}

class ChangingTarget : public program_test {
 protected:
  void SetUp() override {
    program_test::SetUp();
    if (!IsSkipped() && subject().windows()) GTEST_SKIP() << "Linux file calls";
  }
};

// The kernel takes set-user-ID and set-group-ID away from a file its owner
// writes; a target written in place (here: hard-linked) gets them back.
TEST_F(ChangingTarget, OwnerWritingInPlaceKeepsSetIdBits) {
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv to run as nobody";
  for (const mode_t bits : {04755U, 02755U, 06755U}) {
    SCOPED_TRACE(bits);
    const scratch_dir dir;
    chmod(dir.path().c_str(), 0777);
    dir.write("src", "data");
    dir.write("dst", "old bytes");
    const auto dst = dir.path() / "dst";
    ASSERT_EQ(chown(dst.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dst.c_str(), bits), 0);
    std::filesystem::create_hard_link(dst, dir.path() / "other");
    const auto argv =
        with_args({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
                  subject().command({"src", "dst"}));
    const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat status {};
    ASSERT_EQ(stat(dst.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, bits);
    EXPECT_EQ(dir.read("other"), reference::repeating_xor("data", key, 8));
  }
}

// A tmpfs of the test's own, where chattr can set append-only and
// immutable.
class AttributeFolder {
 public:
  explicit AttributeFolder(const scratch_dir& dir) : path_(dir.path() / "fs") {
    std::filesystem::create_directory(path_);
    mounted_ = geteuid() == 0 && access("/usr/bin/chattr", X_OK) == 0 &&
               run_process({"/bin/mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", path_.string()},
                           "", "/")
                       .status == 0;
  }
  ~AttributeFolder() {
    if (!mounted_) return;
    run_process({"/usr/bin/chattr", "-R", "-a", "-i", path_.string()}, "", "/");
    run_process({"/bin/umount", path_.string()}, "", "/");
  }
  AttributeFolder(const AttributeFolder&) = delete;
  AttributeFolder& operator=(const AttributeFolder&) = delete;

  [[nodiscard]] bool usable(const std::filesystem::path& probe) const {
    return mounted_ &&
           run_process({"/usr/bin/chattr", "+a", probe.string()}, "", "/").status == 0 &&
           run_process({"/usr/bin/chattr", "-a", probe.string()}, "", "/").status == 0;
  }
  static void set(const std::string& flag, const std::filesystem::path& path) {
    ASSERT_EQ(run_process({"/usr/bin/chattr", flag, path.string()}, "", "/").status, 0);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

// An append-only or immutable target could never be rewritten: refused
// before the question, as one that may not be written.
TEST_F(ChangingTarget, AppendOnlyOrImmutableTargetIsRefused) {
  const scratch_dir dir;
  const AttributeFolder fs(dir);
  const auto dst = fs.path() / "dst";
  write_file(dst, "old");
  if (!fs.usable(dst)) GTEST_SKIP() << "needs root, chattr and a tmpfs";
  write_file(fs.path() / "src", "data");
  for (const char* flag : {"+a", "+i"}) {
    SCOPED_TRACE(flag);
    AttributeFolder::set(flag, dst);
    const auto result = subject().run({"src", "dst"}, key_typed + "T\n", fs.path());
    AttributeFolder::set(flag[1] == 'a' ? "-a" : "-i", dst);
    EXPECT_EQ(result.out, texts::key_dialogue);
    EXPECT_EQ(result.err, texts::target_open_error);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(read_file(dst), "old");
    EXPECT_EQ(names_in(fs.path()), (names{"src", "dst"}));
  }
}

// In an append-only folder no name can be removed or renamed over: an
// existing target is written in place, a new one takes its name only when
// complete, and nothing is left that nobody could remove.
TEST_F(ChangingTarget, AppendOnlyFolderIsLeftWithNothingExtra) {
  const scratch_dir dir;
  const AttributeFolder fs(dir);
  const auto folder = fs.path() / "d";
  std::filesystem::create_directory(folder);
  if (!fs.usable(folder)) GTEST_SKIP() << "needs root, chattr and a tmpfs";
  write_file(folder / "src", "data");
  write_file(folder / "old", "old bytes");
  AttributeFolder::set("+a", folder);
  const auto replaced = subject().run({"src", "old"}, key_typed + "T\n", folder);
  const auto made = subject().run({"src", "new"}, key_typed, folder);
  const auto names_there = names_in(folder);
  AttributeFolder::set("-a", folder);
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(read_file(folder / "old"), reference::repeating_xor("data", key, 8));
  EXPECT_EQ(read_file(folder / "new"), reference::repeating_xor("data", key, 8));
  EXPECT_EQ(names_there, (names{"src", "old", "new"}));
}

// A disk that fails every write from the copy over a target on: the old
// bytes cannot be put back either, and their journal, the only copy left,
// keeps its name beside the target and is told. A journal that cannot be
// given its name is no journal: the target is then not touched at all.
TEST_F(ChangingTarget, OldBytesThatCannotBePutBackAreKept) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  struct row {
    const char* name;
    std::vector<std::string> tracing;  // more for strace
    // The first write keeps the old bytes; the copy and the putting back
    // fail.
    std::string inject = "inject=pwrite64:error=EIO:when=2+";
    int status = 4;
    bool kept = true;
  };
  std::vector<row> rows = {
      {"without a name at first", {}},
      // An ending signal on the way waits until the run has told where the
      // old bytes are.
      {"without a name at first, a signal too",
       {},
       "inject=pwrite64:error=EIO:signal=TERM:when=2+",
       128 + SIGTERM},
      {"no name to be given",
       {"-e", "inject=linkat:error=EIO"},
       "inject=pwrite64:error=EIO:when=2+",
       4,
       false},
  };
#ifdef E2E_FAULT_SHIM
  // Where the file system cannot make a file without a name, the old bytes
  // are written under a temporary name, renamed once they are whole.
  row named{"made by name", {}};
  for (const auto& setting : shim_settings({"FAULT_NO_TMPFILE=1"}))
    named.tracing.insert(named.tracing.end(), {"-E", setting});
  rows.push_back(named);
#endif
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "new bytes");
    dir.write("dst", "old bytes");
    // Hard-linked: written in place.
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    auto strace = with_args(
        {"/usr/bin/env", "--default-signal", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
         "/usr/bin/strace", "-f", "-o", "/dev/null"},
        r.tracing);
    strace = with_args(strace, {"-e", r.inject});
    const auto result = subject().launch(with_args(strace, subject().command({"src", "dst"})),
                                         key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, r.status);
    auto kept = names_in(dir.path());
    for (const char* name : {"src", "dst", "other"}) kept.erase(name);
    if (!r.kept) {
      EXPECT_TRUE(kept.empty()) << *kept.begin();
      EXPECT_EQ(read_file(dir.path() / "dst"), "old bytes");
      EXPECT_EQ(result.err, texts::write_error);
      continue;
    }
    ASSERT_EQ(kept.size(), 1U) << result.err;
    const std::string name = *kept.begin();
    EXPECT_TRUE(name.starts_with(".dst.file_cipher-old-")) << name;
    EXPECT_EQ(read_file(dir.path() / name), "old bytes");
    EXPECT_EQ(result.err, texts::write_error + texts::old_bytes_kept((dir.path() / name).string()));
  }
}

#ifdef E2E_FAULT_SHIM
// A disk that fails every removal, after a failure that stops the run
// before anything is written over the target: a file of the run's own left
// under a name is told by that name before the program ends. Made by name,
// where the file system cannot make a file without one.
TEST_F(ChangingTarget, OwnFileThatCannotBeRemovedAfterAFailureIsTold) {
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  struct row {
    const char* name;
    bool hard_linked;   // written in place, through a staged output
    const char* fails;  // besides every removal
    std::string left;   // the bytes under the name left
  };
  const row rows[] = {
      {"the new file, whose flush failed", false, "inject=fsync:error=EIO:when=1",
       reference::repeating_xor("new bytes", key, 8)},
      {"the staged output, which could not lose its name", true, "inject=unlinkat:error=EIO", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const scratch_dir dir;
    dir.write("src", "new bytes");
    dir.write("dst", "old bytes");
    if (r.hard_linked) std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    std::vector<std::string> strace = {"/usr/bin/env",
                                       "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                                       "/usr/bin/strace",
                                       "-f",
                                       "-o",
                                       "/dev/null",
                                       "-e",
                                       "inject=unlinkat:error=EIO",
                                       "-e",
                                       r.fails};
    for (const auto& setting : shim_settings({"FAULT_NO_TMPFILE=1"}))
      strace.insert(strace.end(), {"-E", setting});
    const auto result = subject().launch(with_args(strace, subject().command({"src", "dst"})),
                                         key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(read_file(dir.path() / "dst"), "old bytes");
    auto left = names_in(dir.path());
    for (const char* name : {"src", "dst", "other"}) left.erase(name);
    ASSERT_EQ(left.size(), 1U) << result.err;
    const std::string name = *left.begin();
    EXPECT_TRUE(name.starts_with(".dst.file_cipher-")) << name;
    EXPECT_EQ(read_file(dir.path() / name), r.left);
    EXPECT_EQ(result.err, texts::write_error + texts::own_file_left((dir.path() / name).string()));
  }
}

// Another process makes the very name the new file was to get, and an
// ending signal comes while the create waits: the handler removes only a
// file this run made.
TEST_F(ChangingTarget, SignalNeverRemovesAnotherProcesssFile) {
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "old");
  const auto result = subject().launch(
      under_shim(subject(), {"FAULT_NO_TMPFILE=1", "FAULT_TAKEN_NAME=1"}, {"src", "dst"}),
      key_typed + "T\n", dir.path());
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(dir.read("dst"), "old");
  const auto left = names_in(dir.path());
  ASSERT_EQ(left.size(), 3U) << "the other process's file was removed";
  for (const auto& name : left) {
    if (name != "src" && name != "dst") {
      EXPECT_EQ(dir.read(name), "another's");
    }
  }
}

// Where the new file has a name from the start (no O_TMPFILE), also where
// the file system cannot rename without replacing, a file that appears
// under a new target's name during a slow transfer is still never replaced.
TEST_F(ChangingTarget, FileAppearingUnderANewTargetsNameIsKept) {
  const std::vector<std::vector<std::string>> file_systems = {
      {"FAULT_NO_TMPFILE=1"}, {"FAULT_NO_TMPFILE=1", "FAULT_NO_NOREPLACE=1"}};
  for (const auto& settings : file_systems) {
    SCOPED_TRACE(settings.back());
    const scratch_dir dir;
    const auto fifo = dir.path() / "src";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    ASSERT_EQ(write(feed, "part", 4), 4);
    const auto running =
        start_process(under_shim(subject(), settings, {"src", "dst"}), key_typed, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!holds_unnamed_file(running.pid) && names_in(dir.path()).size() < 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dir.write("dst", "appeared");
    close(feed);
    int status = 0;
    waitpid(running.pid, &status, 0);
    close(running.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
    EXPECT_EQ(dir.read("dst"), "appeared");
    EXPECT_EQ(names_in(dir.path()), (names{"src", "dst"}));
  }
}

// Where no file can be made without a name, none is made by name in an
// append-only folder either, beside the target or where temporary files go:
// it could never be removed.
TEST_F(ChangingTarget, AppendOnlyTemporaryFolderIsLeftEmpty) {
  const scratch_dir dir;
  const AttributeFolder fs(dir);
  const auto folder = fs.path() / "d";
  const auto temporary = fs.path() / "t";
  std::filesystem::create_directory(folder);
  std::filesystem::create_directory(temporary);
  if (!fs.usable(folder)) GTEST_SKIP() << "needs root, chattr and a tmpfs";
  write_file(folder / "src", "data");
  write_file(folder / "dst", "old bytes");
  AttributeFolder::set("+a", folder);
  AttributeFolder::set("+a", temporary);
  const auto result = subject().launch(
      under_shim(subject(), {"FAULT_NO_TMPFILE=1", "TMPDIR=" + temporary.string()}, {"src", "dst"}),
      key_typed + "T\n", folder);
  const auto names_there = names_in(folder);
  const auto names_in_temporary = names_in(temporary);
  AttributeFolder::set("-a", folder);
  AttributeFolder::set("-a", temporary);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(folder / "dst"), reference::repeating_xor("data", key, 8));
  EXPECT_EQ(names_there, (names{"src", "dst"}));
  EXPECT_TRUE(names_in_temporary.empty());
}

// An error finding the target's folder again after the question is an
// error, not a reason to write it another way.
TEST_F(ChangingTarget, ErrorFindingTheFolderIsAWriteError) {
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "old");
  const auto log = dir.path() / "log";
  const auto logged =
      subject().launch(under_shim(subject(), {"FAULT_LOG=" + log.string()}, {"src", "dst"}),
                       key_typed + "T\n", dir.path());
  ASSERT_EQ(logged.status, 0) << logged.err;
  // The folder is opened once to look at the target and once after the
  // answer; the second opening fails.
  int opens = 0;
  int second = 0;
  std::istringstream lines(dir.read("log").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("open|")) continue;
    ++opens;
    if (line == "open|" + dir.path().string() && ++second == 2) break;
  }
  ASSERT_EQ(second, 2) << dir.read("log").value_or("");
  for (const int error : {EIO, EMFILE, ENOMEM}) {
    SCOPED_TRACE(strerror(error));
    dir.write("dst", "old");
    std::filesystem::remove(log);
    const auto result =
        subject().launch(under_shim(subject(),
                                    {"FAULT_CALL=open", "FAULT_NTH=" + std::to_string(opens),
                                     "FAULT_ERRNO=" + std::to_string(error)},
                                    {"src", "dst"}),
                         key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, texts::write_error);
    EXPECT_EQ(dir.read("dst"), "old");
    EXPECT_EQ(names_in(dir.path()), (names{"src", "dst"}));
  }
}
#endif

}  // namespace
}  // namespace e2e
