#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "dialogue_case.hpp"
#include "texts.hpp"
#include "tmux_screen.hpp"

// File mode's progress line: on a terminal while a slow transfer runs, gone
// when it ends; never on a pipe.
namespace e2e {
namespace {

using namespace std::chrono_literals;

// A source that arrives slowly: a FIFO filled piece by piece, evenly over
// `spread`, from the moment the program opens it.
class slow_fifo {
 public:
  slow_fifo(const std::filesystem::path& path, std::string bytes, std::chrono::milliseconds spread)
      : thread_([this, path, bytes = std::move(bytes), spread] { feed(path, bytes, spread); }) {}
  ~slow_fifo() { thread_.join(); }
  slow_fifo(const slow_fifo&) = delete;
  slow_fifo& operator=(const slow_fifo&) = delete;

  bool done() const { return done_; }

 private:
  void feed(const std::filesystem::path& path, const std::string& bytes,
            std::chrono::milliseconds spread) {
    // Without a reader the open fails at once; the program opens the source
    // after the key.
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
      fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(20ms);
    }
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      constexpr std::size_t pieces = 30;
      const std::size_t piece = (bytes.size() + pieces - 1) / pieces;
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::this_thread::sleep_for(spread / pieces);
        const std::size_t size = std::min(piece, bytes.size() - at);
        if (write(fd, bytes.data() + at, size) != static_cast<ssize_t>(size)) break;
      }
      close(fd);
    }
    done_ = true;
  }

  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// What the line says for a source of unknown size: the bytes and the rate.
bool shows_progress(const std::string& screen) {
  static const std::regex line(
      "Zaszyfrowano [0-9]+(,[0-9])? (B|KiB|MiB), [0-9]+(,[0-9])? (B|KiB|MiB)/s");
  return std::regex_search(screen, line);
}

class Progress : public tmux_test {
 protected:
  void SetUp() override {
    tmux_test::SetUp();
    if (IsSkipped()) return;
    load(E2E_FILE_CIPHER);
  }

  // file_cipher src dst on a terminal, with the key typed.
  std::unique_ptr<tmux_screen> start(const scratch_dir& dir) const {
    std::vector<std::string> argv = subject().command();
    argv.insert(argv.end(), {"src", "dst"});
    auto screen = std::make_unique<tmux_screen>(argv, dir.path());
    screen->wait_for("9223372036854775807):");
    screen->type(std::to_string(key));
    screen->enter();
    return screen;
  }

  static constexpr unsigned long long key = 8412345678901;
  const std::string data = sample_bytes(std::size_t{1536} * 1024);
};

TEST_F(Progress, SlowSourceShowsTheLineWhileItWaitsAndLeavesTheScreenOfAQuickRun) {
  if (IsSkipped()) return;
  std::string quick;
  {
    const scratch_dir dir;
    dir.write("src", data);
    quick = start(dir)->wait_for("ten sam klucz.");
  }
  ASSERT_NE(quick.find("Wynik zapisano w dst."), std::string::npos) << quick;
  EXPECT_FALSE(shows_progress(quick));

  const scratch_dir dir;
  ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
  const auto screen = start(dir);
  std::string during;
  {
    const slow_fifo source(dir.path() / "src", data, 4s);
    during = screen->wait_until(shows_progress);
    EXPECT_TRUE(shows_progress(during)) << during;
    EXPECT_FALSE(source.done()) << "the line came only after the source had ended";
  }
  EXPECT_EQ(screen->wait_for("ten sam klucz."), quick);
  EXPECT_EQ(dir.read("dst"), repeating_xor(data, key, 8));
}

TEST_F(Progress, NotOneByteMoreOnAPipe) {
  if (IsSkipped()) return;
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
  EXPECT_EQ(dir.read("dst"), repeating_xor(data, key, 8));
}

TEST_F(Progress, CtrlCTakesTheLineAway) {
  if (IsSkipped()) return;
  const scratch_dir dir;
  ASSERT_EQ(mkfifo((dir.path() / "src").c_str(), 0600), 0);
  const auto screen = start(dir);
  const slow_fifo source(dir.path() / "src", data, 20s);
  ASSERT_TRUE(shows_progress(screen->wait_until(shows_progress)));
  screen->interrupt();
  const std::string after =
      screen->wait_until([](const std::string& shown) { return !shows_progress(shown); });
  EXPECT_FALSE(shows_progress(after)) << after;
  EXPECT_EQ(after.find("Zaszyfrowano"), std::string::npos) << after;
  // The target was never made: only the source is left.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace e2e
