// SPDX-License-Identifier: MIT
#pragma once

// What the programs compute, written the plainest way, a byte at a time, so
// that the unit tests, the end-to-end tests and the fuzzers hold the
// programs to one definition. Nothing here comes from the programs' sources.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reference {

// The repeating-key XOR: the byte at position p is combined with key byte
// p mod `width` (8 for file_cipher, 4 for text_cipher), the key's bytes taken
// least significant first. Positions count from `position` in 32 bits, as
// the programs' counter does; 2^32 is a multiple of both widths.
inline std::string repeating_xor(std::string_view data, std::uint64_t key, unsigned width,
                                 std::uint32_t position = 0) {
  std::string result(data);
  for (auto& c : result) {
    const auto key_byte = static_cast<unsigned char>(key >> (8 * (position % width)));
    c = static_cast<char>(static_cast<unsigned char>(c) ^ key_byte);
    ++position;
  }
  return result;
}

// Display mode's line rule: a line break goes before every byte whose
// number is a multiple of the width. Bytes are numbered from 1 by the 32-bit
// counter, so number 0, where the counter wraps, takes a break too. Width 0
// breaks nowhere.
inline bool breaks_before(std::uint32_t number, std::uint32_t width) {
  return width != 0 && number % width == 0;
}

// The bytes of `shown` in lines, the first of them numbered `first`.
inline std::string lines(std::string_view shown, std::uint32_t width, std::uint32_t first = 1) {
  std::string result;
  result.reserve(shown.size() + (width == 0 ? 0 : shown.size() / width + 1));
  std::uint32_t number = first;
  for (const char c : shown) {
    if (breaks_before(number, width)) result += '\n';
    result += c;
    ++number;
  }
  return result;
}

}  // namespace reference
