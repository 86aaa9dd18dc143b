#include "signals.hpp"

#ifndef _WIN32
#include <unistd.h>

#include <algorithm>

namespace console {
namespace {

char erase_sequence[512];
// Zero while the sequence changes, so a handler never writes half of one.
volatile std::sig_atomic_t erase_size = 0;

}  // namespace

bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved) {
  sigaction(signal_number, nullptr, &saved);
  if (saved.sa_handler != SIG_DFL) return false;
  sigaction(signal_number, &action, nullptr);
  return true;
}

void end_by_default(int signal_number) {
  if (erase_size > 0)
    (void)!write(STDERR_FILENO, erase_sequence, static_cast<std::size_t>(erase_size));
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal_number, &fallback, nullptr);
  (void)raise(signal_number);
}

void erase_before_end(std::string_view sequence) {
  erase_size = 0;
  const std::size_t size = std::min(sequence.size(), sizeof erase_sequence);
  std::copy_n(sequence.begin(), size, erase_sequence);
  erase_size = static_cast<std::sig_atomic_t>(size);
}

}  // namespace console

#endif
