/*
 * Sets up handling for signals that end a process by default, and lets a handler write one stored
 * erase sequence to standard error before the program ends by the signal's own action.
 * erase_before_end stores the bytes ahead of time. end_by_default writes them, restores the
 * default action, unblocks the signal and raises it again, so the process still ends by that
 * signal. on_ending_signals installs a handler only where the action is still the default, and
 * puts the saved actions back when it goes. ending_signals_held blocks the whole set and later
 * restores the earlier mask.
 */
#include "console/signals.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace console {
namespace {

// Signals whose default action ends the process; SIGPWR and SIGSTKFLT are listed only where the
// platform defines them.
constexpr std::array ending = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

char erase_sequence[512];
// Zero while the sequence changes, so a handler never writes half of one.
volatile std::sig_atomic_t erase_size = 0;

}  // namespace

std::span<const int> ending_signals() { return ending; }

bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved) {
  sigaction(signal_number, nullptr, &saved);
  // A handler or an ignore already in place is left alone; the result tells the destructor which
  // signals to restore.
  if (saved.sa_handler != SIG_DFL) return false;
  sigaction(signal_number, &action, nullptr);
  return true;
}

on_ending_signals::on_ending_signals(void (*handler)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // While one handler tidies up, no other ending signal cuts in.
  for (const int signal_number : ending) sigaddset(&action.sa_mask, signal_number);
  action.sa_handler = handler;
  for (const int signal_number : ending)
    replaced_[signal_number] = handle_if_default(signal_number, action, saved_[signal_number]);
}

on_ending_signals::~on_ending_signals() {
  for (const int signal_number : ending)
    if (replaced_[signal_number]) sigaction(signal_number, &saved_[signal_number], nullptr);
}

ending_signals_held::ending_signals_held() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : ending) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

ending_signals_held::~ending_signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void end_by_default(int signal_number) {
  if (erase_size > 0)
    (void)!write(STDERR_FILENO, erase_sequence, static_cast<std::size_t>(erase_size));
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  // With the default action back, the raise below ends the process instead of entering this
  // handler again.
  sigaction(signal_number, &fallback, nullptr);
  // The signal is blocked while its handler runs: let it through now.
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal_number);
  sigprocmask(SIG_UNBLOCK, &self, nullptr);
  (void)raise(signal_number);
}

void erase_before_end(std::string_view sequence) {
  // Zeroed first, so a handler that fires during the copy writes nothing; a sequence longer than
  // 512 bytes is cut to 512.
  erase_size = 0;
  const std::size_t size = std::min(sequence.size(), sizeof erase_sequence);
  std::copy_n(sequence.begin(), size, erase_sequence);
  erase_size = static_cast<std::sig_atomic_t>(size);
}

}  // namespace console
