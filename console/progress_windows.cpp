// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <iterator>

#include "console/progress.hpp"

namespace console {
namespace {

wchar_t erase_text[512];
volatile LONG erase_size = 0;

// The console's control handler runs in a thread of its own while the main
// thread may be drawing; at worst the erase lands before the last draw.
BOOL WINAPI erase_on_break(DWORD /*event*/) {
  const LONG size = InterlockedCompareExchange(&erase_size, 0, 0);
  DWORD written = 0;
  if (size > 0)
    WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), erase_text, static_cast<DWORD>(size), &written,
                  nullptr);
  return FALSE;  // the next handler, in the end the default one, ends the program
}

bool hooked = false;

}  // namespace

void progress::erase_at_end(const std::string& erase) {
  InterlockedExchange(&erase_size, 0);
  const std::size_t size = std::min(erase.size(), std::size(erase_text));
  std::copy_n(erase.begin(), size, erase_text);
  InterlockedExchange(&erase_size, static_cast<LONG>(size));
  if (!hooked) hooked = SetConsoleCtrlHandler(erase_on_break, TRUE) != 0;
}

void progress::forget_erase() {
  InterlockedExchange(&erase_size, 0);
  if (hooked) SetConsoleCtrlHandler(erase_on_break, FALSE);
  hooked = false;
}

std::size_t progress::terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0 || info.dwSize.X <= 0)
    return 80;
  return static_cast<std::size_t>(info.dwSize.X);
}

}  // namespace console
