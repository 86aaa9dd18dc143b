// SPDX-License-Identifier: MIT
#include "file_cipher/keystream.hpp"

#include <cstring>

// Wider vector registers where the processor has them; the loop is the same.
#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define FILE_CIPHER_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FILE_CIPHER_VECTOR_CLONES
#endif

namespace file_cipher {
namespace {

// The key byte that the byte at a given position is combined with.
unsigned char key_byte(std::int64_t key, std::uint32_t position) {
  const auto bits = static_cast<std::uint64_t>(key);
  return static_cast<unsigned char>(bits >> (8 * (position % 8)));
}

}  // namespace

FILE_CIPHER_VECTOR_CLONES void keystream::apply(std::span<char> block) {
  // Eight key bytes in the order the block meets them, as one word: a block
  // that starts anywhere then XORs a whole word at a time.
  unsigned char pattern[8];
  for (std::uint32_t j = 0; j < 8; ++j) pattern[j] = key_byte(key, position + j);
  std::uint64_t word;
  std::memcpy(&word, pattern, sizeof word);

  char* data = block.data();
  const std::size_t size = block.size();
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, sizeof chunk);
    chunk ^= word;
    std::memcpy(data + i, &chunk, sizeof chunk);
  }
  for (; i < size; ++i)
    data[i] = static_cast<char>(static_cast<unsigned char>(data[i]) ^ pattern[i % 8]);

  position += static_cast<std::uint32_t>(size);
}

}  // namespace file_cipher
