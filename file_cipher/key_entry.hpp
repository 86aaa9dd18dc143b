#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace file_cipher {

// Asks for the key and reads it as a signed 64-bit number. A failed read
// leaves 0 (no digits) or the nearer limit (out of range), and the input
// stays failed for the rest of the run.
std::int64_t read_key(std::istream& in, std::ostream& out);

}  // namespace file_cipher
