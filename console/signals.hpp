#pragma once

#ifndef _WIN32
#include <csignal>
#include <string_view>

namespace console {

// Installs `action` for the signal only where the default action is in
// force: a signal that the program was started ignoring (nohup, a shell's
// trap, a background job) stays ignored, and one handled elsewhere is left
// alone. `saved` receives the action to put back. True when it was replaced.
bool handle_if_default(int signal_number, const struct sigaction& action, struct sigaction& saved);

// For a handler that has tidied up: the signal's default action, at once,
// after the bytes last given to erase_before_end go to standard error.
// Async-signal-safe.
void end_by_default(int signal_number);

// What takes a line drawn on standard error back before a signal ends the
// program (empty: nothing). Not to be called from a handler.
void erase_before_end(std::string_view sequence);

}  // namespace console
#endif
