// SPDX-License-Identifier: MIT
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <optional>

#include "console/key_echo.hpp"
#include "console/signals_posix.hpp"

namespace console {
namespace {

termios saved_mode;
std::optional<tidy_at_ending> restore_on_end;
struct sigaction saved_stop_action;

void echo_off() {
  termios quiet = saved_mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSANOW, not TCSAFLUSH: what the user typed ahead stays to be read.
  tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

// Only async-signal-safe calls from here on.
void restore() { tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode); }

void restore_and_stop(int /*signal_number*/) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  struct sigaction stop {};
  struct sigaction self {};
  stop.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &stop, &self);
  // The signal is blocked while its handler runs; unblocked, it stops the
  // program right here.
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  (void)raise(SIGTSTP);
  // Continued (SIGCONT): the key is still being typed.
  sigaction(SIGTSTP, &self, nullptr);
  echo_off();
}

}  // namespace

bool typed_on_terminal(const std::istream& in) {
  return &in == &std::cin && isatty(STDIN_FILENO) != 0;
}

bool typed_line_ended(const std::istream& in) { return typed_on_terminal(in) && in.good(); }

key_echo_off::key_echo_off(const std::istream& in) {
  if (&in != &std::cin || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0)
    return;
  restore_on_end.emplace(restore);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = restore_and_stop;
  action.sa_flags = SA_RESTART;
  handle_if_default(SIGTSTP, action, saved_stop_action);
  echo_off();
  active_ = true;
}

key_echo_off::~key_echo_off() {
  if (!active_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  restore_on_end.reset();
  sigaction(SIGTSTP, &saved_stop_action, nullptr);
}

}  // namespace console
