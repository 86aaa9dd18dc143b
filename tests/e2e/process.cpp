// SPDX-License-Identifier: MIT
#include "process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace e2e {
namespace {

struct pipe_pair {
  int read_end = -1;
  int write_end = -1;
};

pipe_pair make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps every pipe end out of the started program. Only the copies that dup2 puts at
  // 0, 1 and 2 lose the flag and survive execv. So the parent's own closes decide when the program
  // sees end of input and the parent sees end of output.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

// Starts argv in cwd with the given descriptors as its standard streams.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err,
            const std::filesystem::path& cwd) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // 126 means the folder could not be entered, 127 that execv returned. _exit skips flushing the
    // stdio buffers the child inherited through fork.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

process_result run_process(const std::vector<std::string>& argv, std::string_view input,
                           const std::filesystem::path& cwd) {
  // A program that stops reading must not kill the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const pipe_pair in = make_pipe();
  const pipe_pair out = make_pipe();
  const pipe_pair err = make_pipe();
  const pid_t pid = spawn(argv, in.read_end, out.write_end, err.write_end, cwd);
  close(in.read_end);
  close(out.write_end);
  close(err.write_end);

  process_result result;
  std::size_t written = 0;
  int stdin_fd = in.write_end;
  // With no input, standard input is closed at once, so a program that reads it gets end of file
  // instead of waiting.
  if (input.empty()) {
    close(stdin_fd);
    stdin_fd = -1;
  }
  int out_fd = out.read_end;
  int err_fd = err.read_end;
  // Standard input is fed inside the same loop that drains both outputs, so a program that writes
  // much before it reads cannot stall on a full pipe. The loop ends when both outputs reach end of
  // file.
  while (out_fd >= 0 || err_fd >= 0) {
    // poll skips entries with a negative descriptor, so closed streams keep their fixed places 0,
    // 1 and 2.
    std::array<pollfd, 3> fds{{{stdin_fd, POLLOUT, 0}, {out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (stdin_fd >= 0 && fds[0].revents != 0) {
      const ssize_t n = write(stdin_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write (EPIPE once the program closed its end, since SIGPIPE is ignored) or all
      // input sent closes standard input.
      if (n < 0 || written == input.size()) {
        close(stdin_fd);
        stdin_fd = -1;
      }
    }
    for (auto [index, fd, sink] :
         {std::tuple{1, &out_fd, &result.out}, {2, &err_fd, &result.err}}) {
      if (*fd < 0 || fds[static_cast<std::size_t>(index)].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(*fd, buffer, sizeof buffer);
      // A read of 0 (end of file, also after POLLHUP) or an error ends that stream.
      if (n > 0) {
        sink->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(*fd);
        *fd = -1;
      }
    }
  }
  if (stdin_fd >= 0) close(stdin_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // For example, exit(4) gives 4, and death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The caller gets the pid and the output read end. Nothing here waits for the program or closes
// that descriptor.
running_process start_process(const std::vector<std::string>& argv, std::string_view input,
                              const std::filesystem::path& cwd) {
  std::signal(SIGPIPE, SIG_IGN);
  const pipe_pair in = make_pipe();
  const pipe_pair out = make_pipe();
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, in.read_end, out.write_end, null, cwd);
  close(null);
  close(in.read_end);
  close(out.write_end);
  // The answers are short: they fit in the pipe at once.
  if (write(in.write_end, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
    throw std::runtime_error("cannot type the answers");
  close(in.write_end);
  return {pid, out.read_end};
}

conversation::conversation(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  std::signal(SIGPIPE, SIG_IGN);
  const pipe_pair in = make_pipe();
  const pipe_pair out = make_pipe();
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_ = spawn(argv, in.read_end, out.write_end, null, cwd);
  close(null);
  close(in.read_end);
  close(out.write_end);
  in_ = in.write_end;
  out_ = out.read_end;
}

// A conversation that was never finished is killed and reaped. After finish(), pid_ is -1 and only
// out_ is left to close.
conversation::~conversation() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

bool conversation::wait_for(std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Only the end of all output so far is compared, so text followed by more output does not count.
  // poll's 100 ms timeout lets the deadline be checked while the program is silent.
  while (!result_.out.ends_with(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd fd{out_, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) break;
    result_.out.append(buffer, static_cast<std::size_t>(n));
  }
  return result_.out.ends_with(text);
}

void conversation::answer(std::string_view text) const {
  if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot answer");
}

// Closing standard input first lets a program still reading get end of file and end. Its remaining
// output is then read until the pipe closes.
process_result conversation::finish() {
  close(in_);
  in_ = -1;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(out_, buffer, sizeof buffer)) > 0)
    result_.out.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result_;
}

}  // namespace e2e
