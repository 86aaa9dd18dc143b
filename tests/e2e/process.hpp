// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct process_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// Runs argv[0] with the given arguments in cwd, feeding input through a pipe
// on standard input (then closing it) and collecting standard output and
// standard error through pipes.
process_result run_process(const std::vector<std::string>& argv, std::string_view input,
                           const std::filesystem::path& cwd);

// A program left running: its standard input has been given `input` and
// closed; its standard output is the read end `out`, its standard error is
// thrown away.
struct running_process {
  int pid = -1;
  int out = -1;
};
running_process start_process(const std::vector<std::string>& argv, std::string_view input,
                              const std::filesystem::path& cwd);

// A program talked to through pipes as a caller does that reads each prompt
// before it answers: standard input stays open until finish().
class conversation {
 public:
  conversation(const std::vector<std::string>& argv, const std::filesystem::path& cwd);
  ~conversation();
  conversation(const conversation&) = delete;
  conversation& operator=(const conversation&) = delete;

  // Reads standard output until it ends with `text`; false when the program
  // ended, or a deadline far beyond any real run passed, first.
  bool wait_for(std::string_view text);
  void answer(std::string_view text) const;
  // Closes standard input and collects the rest and the status.
  process_result finish();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  process_result result_;
};

}  // namespace e2e
