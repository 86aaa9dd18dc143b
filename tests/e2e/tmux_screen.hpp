// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dialogue_case.hpp"
#include "process.hpp"

namespace e2e {

// A program on a terminal, read back as the screen a person sees: tmux is
// the terminal. On Linux the screen is what is left after carriage returns
// and overwrites; under Wine, which gives a program started on a terminal a
// Windows console of its own and draws it with cursor moves, it is the only
// transcript there is. Each screen has a tmux server of its own.
class tmux_screen {
 public:
  // `locale` for LANG and LC_ALL.
  tmux_screen(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
              const std::string& locale = "C.UTF-8")
      : socket_("cipher_e2e_" + std::to_string(getpid()) + "_" + std::to_string(++count)) {
    command_ = "cd '" + cwd.string() + "' && LANG=" + locale + " LC_ALL=" + locale;
    for (const auto& word : argv) command_ += " '" + word + "'";
    // Once the program has ended, the pane's title says so, after all it
    // showed.
    command_ += "; printf '\\033]2;ended %s\\033\\\\' $?; sleep 600";
    // The screen stays readable when a signal ends the shell with the program.
    tmux({"new-session", "-d", "-x", "120", "-y", "40", command_, ";", "set-option", "-g",
          "remain-on-exit", "on"});
  }
  ~tmux_screen() { tmux({"kill-server"}); }
  tmux_screen(const tmux_screen&) = delete;
  tmux_screen& operator=(const tmux_screen&) = delete;

  std::string capture() const { return tmux({"capture-pane", "-p"}).out; }
  // Every row, those scrolled off the top too, up to the last that holds
  // anything.
  std::string capture_all() const {
    std::string rows = tmux({"capture-pane", "-p", "-S", "-"}).out;
    rows.erase(rows.find_last_not_of('\n') + 1);
    return rows;
  }

  // The terminal made `columns` wide, as a user drags its window.
  void resize(int columns) const { tmux({"resize-window", "-x", std::to_string(columns)}); }

  // The screen once it shows `text`. Wine can be slow to start on a loaded
  // machine: only a deadline far beyond any real run ends the wait.
  std::string wait_for(const std::string& text) const {
    return wait_until(
        [&](const std::string& screen) { return screen.find(text) != std::string::npos; });
  }
  // The screen once `done` holds for it (or at the deadline).
  std::string wait_until(const std::function<bool(const std::string&)>& done) const {
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    do {
      screen = capture();
      if (done(screen)) break;
      if (spoiled_by_wine(screen)) start_again();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return screen;
  }

  // Once the screen shows `text`: where the cursor comes to stand, and the
  // start of the line below the last line that shows the text, where one
  // line break after it puts the cursor. Each as "column,row" from 0.
  std::pair<std::string, std::string> cursor_after(const std::string& text) const {
    std::istringstream lines(wait_for(text));
    std::size_t row = 0;
    std::size_t text_row = 0;
    for (std::string line; std::getline(lines, line); ++row)
      if (line.find(text) != std::string::npos) text_row = row;
    const std::string below = "0," + std::to_string(text_row + 1);
    // The line break may come a moment after the text.
    std::string cursor;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      cursor = tmux({"display-message", "-p", "#{cursor_x},#{cursor_y}"}).out;
      if (cursor.ends_with('\n')) cursor.pop_back();
      if (cursor == below) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return {cursor, below};
  }

  void type(const std::string& keys) const { tmux({"send-keys", "-l", keys}); }
  void enter() const { tmux({"send-keys", "Enter"}); }
  void interrupt() const { tmux({"send-keys", "C-c"}); }

 private:
  // Now and then Wine fails around a program instead of starting it (see
  // program::launch): the run ends, or stands still, with nothing on the
  // screen, where every run of these programs shows something at once and
  // before it touches a file. It is started again; the files it was given
  // are as they were.
  bool spoiled_by_wine(const std::string& screen) const {
    const auto blank = [](const std::string& shown) {
      return shown.find_first_not_of(" \n") == std::string::npos;
    };
    return std::string_view(E2E_PLATFORM) == "windows" && restarts_ < 3 && blank(screen) &&
           (std::chrono::steady_clock::now() - started_ > std::chrono::seconds(30) ||
            tmux({"display-message", "-p", "#{pane_title}"}).out.starts_with("ended ")) &&
           blank(capture());
  }
  void start_again() const {
    ++restarts_;
    started_ = std::chrono::steady_clock::now();
    tmux({"select-pane", "-T", "started again"});
    tmux({"respawn-pane", "-k", command_});
  }

  process_result tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/usr/bin/tmux", "-L", socket_});
    return run_process(args, "", "/");
  }
  static inline std::atomic<int> count = 0;
  std::string socket_;
  std::string command_;
  mutable int restarts_ = 0;
  mutable std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Fixture base for the tests that need tmux.
class tmux_test : public program_test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/tmux", X_OK) != 0)
      GTEST_SKIP() << "tmux is missing (apt-get install tmux)";
    program_test::SetUp();
  }
};

}  // namespace e2e
