#pragma once

#ifndef _WIN32
#include <csignal>

namespace console {

// Installs `action` for the signal only where the default action is in
// force: a signal that the program was started ignoring (nohup, a shell's
// trap, a background job) stays ignored, and one handled elsewhere is left
// alone. `saved` receives the action to put back. True when it was replaced.
bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved);

// For a handler that has tidied up: the signal's default action, at once.
// Async-signal-safe.
void end_by_default(int signal_number);

}  // namespace console
#endif
