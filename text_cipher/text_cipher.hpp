// SPDX-License-Identifier: MIT
#pragma once

#include <istream>
#include <ostream>

#include "console/screen.hpp"
#include "text_cipher/texts.hpp"

namespace text_cipher {

// The exit statuses of text_cipher, one per kind of failure.
enum class status : int {
  success = 0,
  no_text = 1,       // input ended, or failed, before a word was read
  write_failed = 4,  // the result could not be written
};

// The whole dialogue in the texts of `build`: asks for a 32-bit key and one
// word, and prints the word XOR-ed with the key's four bytes, least
// significant first.
status run(const build& texts, std::istream& in, console::screen& out, console::screen& err);
// The same over plain streams, whose bytes go on as they are.
status run(const build& texts, std::istream& in, std::ostream& out, std::ostream& err);
// The program: the dialogue on the process's console streams, each shown as
// what it is connected to deserves, a line left open on a terminal ended;
// the process's exit status.
int run_on_console(const build& texts);

}  // namespace text_cipher
