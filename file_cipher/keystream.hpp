// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace file_cipher {

// The repeating-key XOR: byte number p of the source is combined with key
// byte p mod 8, the key's bytes taken least significant first.
struct keystream {
  std::int64_t key = 0;
  // Counts the bytes transformed so far; it wraps modulo 2^32, a multiple of
  // 8, so the choice of key byte stays right past 4 GiB.
  std::uint32_t position = 0;

  // Transforms the block in place as the next bytes of the stream.
  void apply(std::span<char> block);
};

}  // namespace file_cipher
