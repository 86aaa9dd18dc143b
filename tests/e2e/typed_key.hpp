// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace e2e {

// The key the file tests type, its bytes EF CD AB 89 67 45 23 01, least
// significant first: eight different bytes, so that a byte met by the wrong
// one of them shows. `key_typed` is the key as typed, on a line of its own.
inline constexpr unsigned long long key = 0x0123456789ABCDEFull;
inline const std::string key_typed = "81985529216486895\n";

}  // namespace e2e
