// SPDX-License-Identifier: MIT
#pragma once

#include <istream>

namespace console {

// Turns the terminal's echo off while the key is typed, so that the secret
// neither shows on the screen nor stays in the scrollback. It acts only when
// `in` is the process's standard input and that is a terminal (a console on
// Windows); anything else is left exactly as it is. The previous mode comes
// back when the object goes, and also when a signal (Ctrl+C on Windows) ends
// or suspends the program while it waits for the key.
class key_echo_off {
 public:
  explicit key_echo_off(const std::istream& in);
  ~key_echo_off();
  key_echo_off(const key_echo_off&) = delete;
  key_echo_off& operator=(const key_echo_off&) = delete;

 private:
  bool active_ = false;
};

// True when `in` is the process's standard input and that is a terminal (a
// console on Windows): an answer typed there shows, and so does the line
// break that ends it.
bool typed_on_terminal(const std::istream& in);

// True when the last answer read from `in` was typed on the terminal and its
// line ended there, so that the cursor stands at the start of the next one.
// Input that ended there leaves it where it was on Linux (Ctrl+D shows
// nothing); a Windows console's Ctrl+Z is ended with Enter, which shows.
bool typed_line_ended(const std::istream& in);

}  // namespace console
