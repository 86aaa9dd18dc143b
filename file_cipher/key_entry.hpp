// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <istream>
#include <optional>

#include "console/screen.hpp"

namespace file_cipher {

// Asks for the key and reads it as a signed 64-bit number. A number out of
// range gives the nearer limit, and the answers after it are read; no digits
// at all (another character first, or the end of input) give no key, and
// leave the input failed for the rest of the run.
std::optional<std::int64_t> read_key(std::istream& in, console::screen& out);

}  // namespace file_cipher
