#pragma once

#include <istream>
#include <ostream>

#include "console/screen.hpp"

namespace text_cipher {

// Exit statuses.
enum status : int { success = 0, no_text = 1, write_failed = 4 };

// The whole dialogue: asks for a 32-bit key and one word, and prints the word
// XOR-ed with the key's four bytes, least significant first.
int run(std::istream& in, console::screen& out, console::screen& err);
// The same over plain streams, whose bytes go on as they are.
int run(std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace text_cipher
