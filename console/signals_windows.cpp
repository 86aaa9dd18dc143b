// SPDX-License-Identifier: MIT
#include <windows.h>

#include <array>
#include <atomic>

#include "console/signals.hpp"

namespace console {
namespace {

using tidy_function = void (*)();
std::array<std::atomic<tidy_function>, 8> tidies{};
std::atomic<int> holding = 0;
std::atomic<bool> came = false;
bool installed = false;

void tidy_all() {
  for (std::size_t slot = tidies.size(); slot-- > 0;)
    if (const tidy_function tidy = tidies[slot].load(); tidy != nullptr) tidy();
}

// The console's control thread. Ctrl+C and Ctrl+Break wait while they are
// held; a closed window cannot wait (Windows ends the program a few seconds
// later whatever it does): what is registered is done, and the default
// handler then ends the program.
BOOL WINAPI on_control(DWORD event) {
  if (holding.load() > 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) {
    came = true;
    return TRUE;
  }
  tidy_all();
  return FALSE;
}

void install() {
  if (!installed) installed = SetConsoleCtrlHandler(on_control, TRUE) != 0;
}

}  // namespace

tidy_at_ending::tidy_at_ending(void (*tidy)()) {
  install();
  for (std::size_t slot = 0; slot < tidies.size(); ++slot) {
    tidy_function empty = nullptr;
    if (tidies[slot].compare_exchange_strong(empty, tidy)) {
      slot_ = static_cast<int>(slot);
      return;
    }
  }
}

tidy_at_ending::~tidy_at_ending() {
  if (slot_ >= 0) tidies[static_cast<std::size_t>(slot_)] = nullptr;
}

ending_signals_held::ending_signals_held() {
  install();
  ++holding;
}

// A Ctrl+C or Ctrl+Break that waited ends the program now, as the default
// handler would have ended it.
ending_signals_held::~ending_signals_held() {
  if (--holding > 0 || !came.load()) return;
  tidy_all();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace console
