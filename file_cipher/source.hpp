#pragma once

#include <cstddef>
#include <fstream>
#include <span>
#include <string>

namespace file_cipher {

// Opens the source for reading as raw bytes. A directory counts as a source
// that cannot be opened: reading it would fail on the first block.
bool open_source(std::ifstream& source, const std::string& path);

enum class read_outcome { data, end, error };

struct block_read {
  read_outcome outcome;
  std::size_t size;
};

// Reads up to buffer.size() bytes; fewer only at the end of the file.
block_read read_block(std::ifstream& source, std::span<char> buffer);

// Large enough to keep system calls rare, small enough to stay in cache
// while it is transformed.
inline constexpr std::size_t block_size = std::size_t{256} * 1024;

}  // namespace file_cipher
