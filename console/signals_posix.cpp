// SPDX-License-Identifier: MIT
#include "console/signals_posix.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace console {
namespace {

// Built once, before any handler can run: the real-time signals are
// numbered only at run time. Never destroyed, so that a handler removed as
// the program ends still finds it.
const std::vector<int>& ending_list() {
  static const auto* const list = new std::vector<int>([] {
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
  }());
  return *list;
}

// The registry: lock-free slots, so that a handler may read them.
using tidy_function = void (*)();
std::array<std::atomic<tidy_function>, 8> tidies{};
static_assert(std::atomic<tidy_function>::is_always_lock_free);
// One handler for every ending signal while anything is registered: made
// and removed with the registrations, in space of its own, so that making
// it allocates nothing and the program's statics never remove it.
alignas(on_ending_signals) unsigned char handler_space[sizeof(on_ending_signals)];
on_ending_signals* the_handler = nullptr;
int registered = 0;

// Only async-signal-safe calls here.
void tidy_and_end(int signal_number) {
  for (std::size_t slot = tidies.size(); slot-- > 0;)
    if (const tidy_function tidy = tidies[slot].load(); tidy != nullptr) tidy();
  end_by_default(signal_number);
}

static_assert(sizeof(sigset_t) <= 128);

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

tidy_at_ending::tidy_at_ending(void (*tidy)()) {
  const ending_signals_held held;
  for (std::size_t slot = 0; slot < tidies.size(); ++slot) {
    if (tidies[slot].load() != nullptr) continue;
    tidies[slot] = tidy;
    slot_ = static_cast<int>(slot);
    if (registered++ == 0) the_handler = new (handler_space) on_ending_signals(tidy_and_end);
    return;
  }
}

tidy_at_ending::~tidy_at_ending() {
  if (slot_ < 0) return;
  const ending_signals_held held;
  tidies[static_cast<std::size_t>(slot_)] = nullptr;
  if (--registered == 0) {
    the_handler->~on_ending_signals();
    the_handler = nullptr;
  }
}

ending_signals_held::ending_signals_held() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : ending_list()) sigaddset(&held, signal_number);
  sigset_t saved;
  sigprocmask(SIG_BLOCK, &held, &saved);
  std::memcpy(saved_, &saved, sizeof saved);
}

// Held signals are delivered here, and end the program through the handler.
ending_signals_held::~ending_signals_held() {
  sigset_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void end_by_default(int signal_number) {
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

}  // namespace console
