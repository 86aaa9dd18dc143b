// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <span>

#include "console/signals.hpp"

namespace console {

// Every catchable signal whose default action ends the program, as a user,
// a terminal or the system sends them (the real-time ones too; not the
// faults of the program itself, SIGSEGV, SIGBUS, SIGFPE, SIGILL): whoever
// tidies up before the program ends (the key's echo, a half-written file)
// listens to all of them.
// SIGXFSZ is not among them: a file that grows past its limit is a failed
// write, which the writer ignores the signal for and reports itself.
std::span<const int> ending_signals();

// Installs `action` for the signal only where the default action is in
// force: a signal that the program was started ignoring (nohup, a shell's
// trap, a background job) stays ignored, and one handled elsewhere is left
// alone. `saved` receives the action to put back. True when it was replaced.
bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved);

// `handler` for every ending signal whose default action is in force, for as
// long as the object lives; the previous actions come back with it.
class on_ending_signals {
 public:
  explicit on_ending_signals(void (*handler)(int));
  ~on_ending_signals();
  on_ending_signals(const on_ending_signals&) = delete;
  on_ending_signals& operator=(const on_ending_signals&) = delete;

 private:
  struct sigaction saved_[NSIG] = {};
  bool replaced_[NSIG] = {};
};

// For a handler that has tidied up: the signal's default action, at once.
// Async-signal-safe.
void end_by_default(int signal_number);

}  // namespace console
