// SPDX-License-Identifier: MIT
#include "console/signals_posix.hpp"

#include <atomic>
#include <vector>

namespace console {
namespace {

// Built once, before any handler can run: the real-time signals are
// numbered only at run time.
const std::vector<int>& ending_list() {
  static const std::vector<int> list = [] {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE,
                                SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                                SIGXCPU, SIGPOLL, SIGABRT, SIGSYS,    SIGTRAP};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
      signals.push_back(signal_number);
    return signals;
  }();
  return list;
}

// Lock-free, so that a handler may read it.
std::atomic<void (*)()> erase_line = nullptr;
static_assert(std::atomic<void (*)()>::is_always_lock_free);

}  // namespace

std::span<const int> ending_signals() { return ending_list(); }

bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved) {
  sigaction(signal_number, nullptr, &saved);
  if (saved.sa_handler != SIG_DFL) return false;
  sigaction(signal_number, &action, nullptr);
  return true;
}

on_ending_signals::on_ending_signals(void (*handler)(int)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // While one handler tidies up, no other ending signal cuts in.
  for (const int signal_number : ending_list()) sigaddset(&action.sa_mask, signal_number);
  action.sa_handler = handler;
  for (const int signal_number : ending_list())
    replaced_[signal_number] = handle_if_default(signal_number, action, saved_[signal_number]);
}

on_ending_signals::~on_ending_signals() {
  for (const int signal_number : ending_list())
    if (replaced_[signal_number]) sigaction(signal_number, &saved_[signal_number], nullptr);
}

ending_signals_held::ending_signals_held() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : ending_list()) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &saved_);
}

ending_signals_held::~ending_signals_held() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void end_by_default(int signal_number) {
  if (void (*const erase)() = erase_line.load(); erase != nullptr) erase();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal_number, &fallback, nullptr);
  // The signal is blocked while its handler runs: let it through now.
  sigset_t self;
  sigemptyset(&self);
  sigaddset(&self, signal_number);
  sigprocmask(SIG_UNBLOCK, &self, nullptr);
  (void)raise(signal_number);
}

void erase_before_end(void (*erase)()) { erase_line = erase; }

}  // namespace console
