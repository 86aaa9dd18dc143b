#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "dialogue_case.hpp"
#include "texts.hpp"

// The target is replaced whole or not at all: what stands under its name is
// the old file or the new one, never a mix, and nothing else is left beside
// it.
namespace e2e {
namespace {

constexpr unsigned long long key = 0x0123456789ABCDEFull;
const std::string key_typed = "81985529216486895\n";

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

std::filesystem::perms permissions_of(const std::filesystem::path& path) {
  return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

class Target : public program_test {
 protected:
  void SetUp() override { load(E2E_FILE_CIPHER); }
  void posix_only() {
    if (subject().windows()) GTEST_SKIP() << "POSIX permissions, owners and signals";
  }
};

TEST_F(Target, ExistingTargetKeepsItsPermissionBits) {
  posix_only();
  if (IsSkipped()) return;
  // Set-user-ID, set-group-ID and sticky too: the new file must not lose
  // them on the way.
  for (const auto bits : {0640, 0600, 0604, 04755, 02755, 01755}) {
    SCOPED_TRACE(bits);
    const scratch_dir dir;
    dir.write("src", "new content");
    dir.write("dst", "old");
    chmod((dir.path() / "dst").c_str(), static_cast<mode_t>(bits));
    // Some file systems refuse a sticky bit on a file.
    if (permissions_of(dir.path() / "dst") != static_cast<std::filesystem::perms>(bits)) continue;
    const auto result = subject().run({"src", "dst"}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.read("dst"), repeating_xor("new content", key, 8));
    EXPECT_EQ(permissions_of(dir.path() / "dst"), static_cast<std::filesystem::perms>(bits));
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
  }
}

// As cp gives a copy: the source's bits less the umask, never set-user-ID.
TEST_F(Target, NewTargetTakesTheSourcesPermissionBits) {
  posix_only();
  if (IsSkipped()) return;
  const std::pair<unsigned, const char*> cases[] = {
      {0600, "022"}, {0640, "022"}, {04755, "022"}, {0644, "077"}};
  for (const auto& [bits, mask] : cases) {
    SCOPED_TRACE(std::to_string(bits) + " umask " + mask);
    const scratch_dir dir;
    dir.write("src", "private");
    chmod((dir.path() / "src").c_str(), bits);
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     std::string("umask ") + mask + "; exec \"$@\"", "sh"};
    for (const auto& word : subject().command()) argv.push_back(word);
    argv.insert(argv.end(), {"src", "dst"});
    const auto result = subject().launch(argv, key_typed, dir.path());
    EXPECT_EQ(result.status, 0);
    const auto expected = bits & 0777U & ~static_cast<unsigned>(std::stoul(mask, nullptr, 8));
    EXPECT_EQ(permissions_of(dir.path() / "dst"), static_cast<std::filesystem::perms>(expected));
  }
}

// Wine shows a Unix symbolic link to a program as the file it names, not as
// a link, so these cases are Linux's.
TEST_F(Target, LinksAndDevices) {
  posix_only();
  if (IsSkipped()) return;
  const std::string data = sample_bytes(300);
  const std::string secret = repeating_xor(data, key, 8);
  {
    SCOPED_TRACE("a symbolic link stays a link; the file it names is replaced");
    const scratch_dir dir;
    dir.write("src", data);
    dir.write("real", "old");
    std::filesystem::create_symlink("real", dir.path() / "dst");
    EXPECT_EQ(subject().run({"src", "dst"}, key_typed + "T\n", dir.path()).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dst"));
    EXPECT_EQ(dir.read("real"), secret);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst", "real"}));
  }
  {
    SCOPED_TRACE("a dangling link: the file it names is created");
    const scratch_dir dir;
    dir.write("src", data);
    std::filesystem::create_symlink("real", dir.path() / "dst");
    EXPECT_EQ(subject().run({"src", "dst"}, key_typed, dir.path()).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dst"));
    EXPECT_EQ(dir.read("real"), secret);
  }
  {
    SCOPED_TRACE("a relative link names a file in the link's own folder");
    const scratch_dir dir;
    dir.write("src", data);
    std::filesystem::create_directory(dir.path() / "sub");
    dir.write("sub/real", "old");
    std::filesystem::create_symlink("real", dir.path() / "sub/dst");
    EXPECT_EQ(subject().run({"src", "sub/dst"}, key_typed + "T\n", dir.path()).status, 0);
    EXPECT_EQ(dir.read("sub/real"), secret);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "sub"}));
    EXPECT_EQ(names_in(dir.path() / "sub"), (std::set<std::string>{"dst", "real"}));
  }
  {
    SCOPED_TRACE("a hard-linked target: every name sees the new content");
    const scratch_dir dir;
    dir.write("src", data);
    dir.write("dst", "old");
    std::filesystem::create_hard_link(dir.path() / "dst", dir.path() / "other");
    EXPECT_EQ(subject().run({"src", "dst"}, key_typed + "T\n", dir.path()).status, 0);
    EXPECT_EQ(dir.read("dst"), secret);
    EXPECT_EQ(dir.read("other"), secret);
  }
  {
    SCOPED_TRACE("/dev/null: asked, then written in place");
    const scratch_dir dir;
    dir.write("src", data);
    const auto result = subject().run({"src", "/dev/null"}, key_typed + "T\n", dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, texts::key_dialogue + texts::question + texts::report("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  }
}

// A failed read of the source after the target was opened: the old target
// stays whole and nothing is left beside it.
TEST_F(Target, SourceReadErrorKeepsTheOldTarget) {
  posix_only();
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("dst", "old");
  const auto result = subject().run({"/proc/self/mem", "dst"}, key_typed + "T\n", dir.path());
  EXPECT_EQ(result.err, texts::source_read_error);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(dir.read("dst"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"dst"}));
}

// Run as an ordinary user, for whom permissions count (root reads anything).
class AsNobody : public Target {
 protected:
  void SetUp() override {
    Target::SetUp();
    if (IsSkipped()) return;
    posix_only();
    if (IsSkipped()) return;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is missing (util-linux)";
    chmod(dir_.path().c_str(), 0777);
  }
  void give_to_nobody(const std::string& name, mode_t bits) const {
    const auto path = dir_.path() / name;
    if (chown(path.c_str(), 65534, 65534) != 0 || chmod(path.c_str(), bits) != 0)
      FAIL() << "cannot hand " << name << " to nobody";
  }
  process_result run_as_nobody(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                     "--clear-groups"};
    for (const auto& word : subject().command()) argv.push_back(word);
    argv.insert(argv.end(), args.begin(), args.end());
    return subject().launch(argv, input, dir_.path());
  }
  scratch_dir dir_;
};

TEST_F(AsNobody, UnreadableTargetIsAskedAbout) {
  dir_.write("src", "data");
  dir_.write("dst", "old");
  give_to_nobody("src", 0644);
  give_to_nobody("dst", 0222);
  const auto result = run_as_nobody({"src", "dst"}, key_typed + "N\n");
  EXPECT_EQ(result.out, texts::key_dialogue + texts::question);
  EXPECT_EQ(result.err, texts::refused);
  EXPECT_EQ(result.status, 3);
}

// Its owner could replace it, but a file the owner made read-only is kept,
// as cp keeps it.
TEST_F(AsNobody, ReadOnlyTargetIsRefused) {
  dir_.write("src", "data");
  dir_.write("dst", "old");
  give_to_nobody("src", 0644);
  give_to_nobody("dst", 0444);
  const auto result = run_as_nobody({"src", "dst"}, key_typed + "T\n");
  EXPECT_EQ(result.out, texts::key_dialogue + texts::question);
  EXPECT_EQ(result.err, texts::target_open_error);
  EXPECT_EQ(result.status, 4);
  EXPECT_EQ(dir_.read("dst"), "old");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "dst"}));
}

TEST_F(AsNobody, TargetOfAnotherOwnerIsWrittenInPlace) {
  // nobody may write the file but not give a new file root's ownership.
  dir_.write("src", "data");
  dir_.write("dst", "old");
  give_to_nobody("src", 0644);
  chmod((dir_.path() / "dst").c_str(), 0666);
  const auto result = run_as_nobody({"src", "dst"}, key_typed + "T\n");
  EXPECT_EQ(result.status, 0);
  struct stat status {};
  ASSERT_EQ(stat((dir_.path() / "dst").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 0U);
  EXPECT_EQ(dir_.read("dst"), repeating_xor("data", key, 8));
}

// Opening a FIFO to learn whether it exists would wait for a writer for ever.
TEST_F(Target, FifoTargetIsAskedAboutThenWritten) {
  posix_only();
  if (IsSkipped()) return;
  const scratch_dir dir;
  dir.write("src", "through the pipe");
  const auto fifo = dir.path() / "dst";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto reader = std::async(std::launch::async, [&] {
    std::ifstream pipe(fifo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(pipe), {});
  });
  const auto result = subject().run({"src", "dst"}, "5\nT\n", dir.path());
  EXPECT_EQ(result.out, texts::key_dialogue + texts::question + texts::report("dst"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(reader.get(), repeating_xor("through the pipe", 5, 8));
}

// The transfer stopped halfway by a signal: a slow source (a FIFO that has
// delivered part of the file) keeps the program waiting with its new file
// half written.
TEST_F(Target, SignalHalfwayKeepsTheOldTarget) {
  posix_only();
  if (IsSkipped()) return;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const scratch_dir dir;
    dir.write("dst", "old");
    const auto fifo = dir.path() / "src";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feed, 0);
    const std::string part = sample_bytes(5000);
    ASSERT_EQ(write(feed, part.data(), part.size()), static_cast<ssize_t>(part.size()));

    std::vector<std::string> argv = subject().command();
    argv.insert(argv.end(), {"src", "dst"});
    const auto running = start_process(argv, key_typed + "T\n", dir.path());

    // Halfway: the new file stands beside the target, and the program waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (names_in(dir.path()).size() < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(names_in(dir.path()).size(), 3U);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(running.pid, signal_number);
    int status = 0;
    waitpid(running.pid, &status, 0);
    close(running.out);
    close(feed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    EXPECT_EQ(dir.read("dst"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"src", "dst"}));
  }
}

// The data is on the disk before it takes the target's name, and both
// before the report.
TEST_F(Target, FlushRenameThenReport) {
  posix_only();
  if (IsSkipped()) return;
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is missing";
  const scratch_dir dir;
  dir.write("src", "data");
  dir.write("dst", "old");
  // LeakSanitizer cannot run under ptrace.
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "ASAN_OPTIONS=detect_leaks=0",
                                   "/usr/bin/strace",
                                   "-o",
                                   "trace",
                                   "-e",
                                   "trace=fsync,rename,renameat,renameat2,write"};
  for (const auto& word : subject().command()) argv.push_back(word);
  argv.insert(argv.end(), {"src", "dst"});
  const auto result = subject().launch(argv, key_typed + "T\n", dir.path());
  ASSERT_EQ(result.status, 0);
  const std::string trace = dir.read("trace").value_or("");
  const auto fsync_at = trace.find("fsync(");
  const auto rename_at = trace.find("rename", fsync_at == std::string::npos ? 0 : fsync_at);
  const auto report_at = trace.find("Zaszyfrowano");
  ASSERT_NE(fsync_at, std::string::npos) << trace;
  ASSERT_NE(rename_at, std::string::npos) << trace;
  ASSERT_NE(report_at, std::string::npos) << trace;
  EXPECT_LT(fsync_at, rename_at);
  EXPECT_LT(rename_at, report_at);
  EXPECT_EQ(dir.read("dst"), repeating_xor("data", key, 8));
}

}  // namespace
}  // namespace e2e
