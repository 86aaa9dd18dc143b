// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "console/progress.hpp"
#include "console/signals.hpp"

namespace console {
namespace {

HANDLE error_console() { return GetStdHandle(STD_ERROR_HANDLE); }

// A console tells where its cursor is: the rows a line of `drawn` columns
// now covers (a console that rewraps its text when it is made narrower
// takes the cursor along) are blanked, and the cursor put where it began.
void erase_line(std::size_t drawn) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (drawn == 0 || GetConsoleScreenBufferInfo(error_console(), &info) == 0 || info.dwSize.X <= 0)
    return;
  const std::size_t rows = rows_above(drawn, static_cast<std::size_t>(info.dwSize.X),
                                      static_cast<std::size_t>(info.dwCursorPosition.X));
  const auto row = static_cast<std::size_t>(info.dwCursorPosition.Y);
  const COORD start{0, static_cast<SHORT>(row - std::min(rows, row))};
  DWORD written = 0;
  FillConsoleOutputCharacterW(error_console(), L' ', static_cast<DWORD>(drawn), start, &written);
  SetConsoleCursorPosition(error_console(), start);
}

std::atomic<std::size_t> drawn_at_end = 0;

// The console's control handler runs in a thread of its own while the main
// thread may be drawing; at worst the erase lands before the last draw.
void erase_when_ending() { erase_line(drawn_at_end.load()); }

std::optional<tidy_at_ending> erase_on_end;

}  // namespace

void progress::erase() {
  // What was written before is on the console before the cursor moves.
  err_.flush();
  erase_line(drawn_);
}

void progress::erase_at_end(std::size_t drawn) {
  drawn_at_end = drawn;
  if (!erase_on_end) erase_on_end.emplace(erase_when_ending);
}

void progress::forget_erase() {
  drawn_at_end = 0;
  erase_on_end.reset();
}

std::size_t progress::terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(error_console(), &info) == 0 || info.dwSize.X <= 0) return 80;
  return static_cast<std::size_t>(info.dwSize.X);
}

}  // namespace console
