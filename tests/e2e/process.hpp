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

}  // namespace e2e
