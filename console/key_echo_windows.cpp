// SPDX-License-Identifier: MIT
#include <windows.h>

#include <iostream>

#include "console/key_echo.hpp"

namespace console {
namespace {

HANDLE input_handle = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

BOOL WINAPI restore_on_break(DWORD) {
  SetConsoleMode(input_handle, saved_mode);
  return FALSE;  // the default handler then ends the program
}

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
  SetConsoleCtrlHandler(restore_on_break, TRUE);
  active_ = SetConsoleMode(input_handle, saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  if (!active_) SetConsoleCtrlHandler(restore_on_break, FALSE);
}

key_echo_off::~key_echo_off() {
  if (!active_) return;
  SetConsoleMode(input_handle, saved_mode);
  SetConsoleCtrlHandler(restore_on_break, FALSE);
}

}  // namespace console
