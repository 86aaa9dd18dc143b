#include "signals.hpp"

#ifndef _WIN32

namespace console {

bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved) {
  sigaction(signal_number, nullptr, &saved);
  if (saved.sa_handler != SIG_DFL) return false;
  sigaction(signal_number, &action, nullptr);
  return true;
}

void end_by_default(int signal_number) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal_number, &fallback, nullptr);
  (void)raise(signal_number);
}

}  // namespace console

#endif
