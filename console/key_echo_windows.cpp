// SPDX-License-Identifier: MIT
#include <windows.h>

#include <iostream>
#include <optional>

#include "console/key_echo.hpp"
#include "console/signals.hpp"

namespace console {
namespace {

// Kept at file scope rather than in the object because restore reads them: it may run after an
// ending signal, when no object is at hand.
HANDLE input_handle = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

std::optional<tidy_at_ending> restore_on_end;

void restore() { SetConsoleMode(input_handle, saved_mode); }

}  // namespace

bool typed_on_terminal(const std::istream& in) {
  DWORD mode = 0;
  return &in == &std::cin && GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool typed_line_ended(const std::istream& in) { return typed_on_terminal(in); }

key_echo_off::key_echo_off(const std::istream& in) {
  if (&in != &std::cin) return;
  input_handle = GetStdHandle(STD_INPUT_HANDLE);
  if (input_handle == INVALID_HANDLE_VALUE || !GetConsoleMode(input_handle, &saved_mode)) return;
  // The restorer is armed before echo goes off, so no moment exists where echo is off with nothing
  // to put it back.
  restore_on_end.emplace(restore);
  active_ = SetConsoleMode(input_handle, saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  // Setting the mode failed, so nothing changed: the restorer is dropped and the destructor does
  // nothing.
  if (!active_) restore_on_end.reset();
}

key_echo_off::~key_echo_off() {
  if (!active_) return;
  // The mode comes back before the restorer is dropped, so an ending in between still restores it.
  SetConsoleMode(input_handle, saved_mode);
  restore_on_end.reset();
}

}  // namespace console
