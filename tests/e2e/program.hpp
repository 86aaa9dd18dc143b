// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace e2e {

// One of the built programs, as the tests launch it: natively, or a Windows
// .exe through Wine. Under Wine the console streams are text streams, so the
// expectations written for Linux are adapted here, not written twice.
class program {
 public:
  // The program at `path`, launched as the build configured (natively or
  // through Wine); nullopt, with the reason in `why_not`, when it cannot run
  // on this machine.
  static std::optional<program> find(const char* path, std::string& why_not);

  bool windows() const { return windows_; }

  // The invocation name the program sees for itself.
  std::string invocation_name() const;

  // What a line feed written by the program looks like on the console.
  std::string console(std::string_view text) const;

  // Runs the program with `args` in `cwd`. `prepare`, if given, sets up the
  // files before each attempt: under Wine a launch that Wine itself spoils is
  // tried again from the same start.
  process_result run(const std::vector<std::string>& args, std::string_view input,
                     const std::filesystem::path& cwd,
                     const std::function<void()>& prepare = nullptr) const;

  // The command line that starts the program with `args`, for use inside
  // another one (see with_args).
  std::vector<std::string> command(const std::vector<std::string>& args = {}) const;
  // The same from a copy of the program that every user can reach (see
  // reachable_copy), for a command run as another user.
  std::vector<std::string> command_for_any_user(const std::vector<std::string>& args = {}) const;

  // Runs a command line that starts the program (see command()).
  process_result launch(const std::vector<std::string>& argv, std::string_view input,
                        const std::filesystem::path& cwd,
                        const std::function<void()>& prepare = nullptr) const;

 private:
  std::string path_;
  std::vector<std::string> runner_;
  bool windows_ = false;
};

// `argv` with `args` after it: a command line put together from its parts,
// such as a shell, env or setpriv followed by the program's command().
std::vector<std::string> with_args(std::vector<std::string> argv,
                                   const std::vector<std::string>& args);

// `command` run by a shell with `key_line` typed at once, and "T" typed
// once the overwrite question has shown, the shell command `meanwhile`
// (run in the same folder) between the two. Waiting for the question, not
// for a while, keeps the order however slow a busy machine makes the
// program's start; a deadline far beyond any real run ends the wait.
std::vector<std::string> answered_after_the_question(const std::string& key_line,
                                                     const std::string& meanwhile,
                                                     const std::vector<std::string>& command);

// A private folder for one test, removed with it.
class scratch_dir {
 public:
  scratch_dir();
  // In `parent` instead of the system's folder for temporary files.
  explicit scratch_dir(const std::filesystem::path& parent);
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void clear() const;
  void write(const std::string& name, std::string_view bytes) const;
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// A copy of `file` that every user may read and run, in a folder of its own
// that lasts as long as the test process. The build tree may sit where only
// its owner may enter (root's home, a folder made by mktemp -d): a program
// run as another user is run from there.
std::filesystem::path reachable_copy(const std::filesystem::path& file);

// What env takes (NAME=value) to load the fault shim, found at `shim` (the
// built one when empty), into a program under test, then `settings`: the
// shim's FAULT_ variables. Nothing where no shim is built.
std::vector<std::string> shim_settings(std::vector<std::string> settings = {},
                                       const std::string& shim = {});

// A file system of the test's own: an image of `size` bytes beside the
// folder `at`, made by `mkfs` (its command line, to which the image's name
// is added), mounted on `at` through a loop device, taken off when the
// object goes. Why that could not be done, where it could not.
class loop_mount {
 public:
  loop_mount(const std::filesystem::path& at, std::uintmax_t size, std::vector<std::string> mkfs);
  ~loop_mount();
  loop_mount(const loop_mount&) = delete;
  loop_mount& operator=(const loop_mount&) = delete;

  [[nodiscard]] const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path at_;
  std::string why_not_;
};

// The bytes of the file at `path`; nothing where it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Everything a folder holds, removed.
void empty_folder(const std::filesystem::path& folder);

// The command line that starts `subject` with `args` under the fault shim
// with `settings`, every signal as a shell starts a program (the test runner
// ignores some); as the user nobody, from copies of the program and the
// shim that every user can reach, where `as_nobody`.
std::vector<std::string> under_shim(const program& subject, std::vector<std::string> settings,
                                    const std::vector<std::string>& args, bool as_nobody = false);

// The names of what a folder holds.
std::set<std::string> names_in(const std::filesystem::path& folder);

// The last of them, in name order, that starts with `prefix`; empty where
// none does.
std::string name_starting(const std::filesystem::path& folder, std::string_view prefix);

// Everything written into the FIFO at `path` until its last writer closes
// it, read by a thread of its own from now on.
std::future<std::string> read_fifo(const std::filesystem::path& path);

// The process `pid` holds a file that has no name (made without one, or
// removed): the output it is writing, half made.
bool holds_unnamed_file(int pid);

// Every line feed as CR LF: what a Windows console stream, or a terminal,
// makes of the line feeds a program writes.
std::string crlf(std::string_view text);

// Bytes in code page 852 for a UTF-8 text, and back, converted by iconv.
std::string cp852(std::string_view utf8);
std::string from_cp852(std::string_view bytes);

// Bytes that look like a real file: every value, in a pattern that does not
// repeat with period 8.
std::string sample_bytes(std::size_t size);

}  // namespace e2e
