// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// The one registry of what must be done before a signal that ends the
// program does so: Ctrl+C, a closed terminal, SIGTERM and the rest on Linux;
// Ctrl+C, Ctrl+Break and a closed console window on Windows.
namespace console {

// While the object lives, `tidy` runs before an ending signal ends the
// program: the key's echo put back, the progress line taken back, a file
// of the run's own removed. The last registered runs first. On Linux it
// runs in a signal handler and must be async-signal-safe; on Windows in the
// console's control thread.
class tidy_at_ending {
 public:
  explicit tidy_at_ending(void (*tidy)());
  ~tidy_at_ending();
  tidy_at_ending(const tidy_at_ending&) = delete;
  tidy_at_ending& operator=(const tidy_at_ending&) = delete;

 private:
  int slot_ = -1;
};

// The ending signals wait while the object lives, for work that must not
// stop halfway; one that came meanwhile ends the program, tidied as above,
// once the object goes.
class ending_signals_held {
 public:
  ending_signals_held();
  ~ending_signals_held();
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;

 private:
  // What was held before, in the platform's own form.
  alignas(std::uint64_t) unsigned char saved_[128] = {};
};

}  // namespace console
