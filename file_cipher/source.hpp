#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <span>
#include <string>

#include "keystream.hpp"

namespace file_cipher {

// Opens the source for reading as raw bytes. A directory counts as a source
// that cannot be opened: reading it would fail on the first block.
bool open_source(std::ifstream& source, const std::string& path);

// Large enough to keep system calls rare, small enough to stay in cache
// while it is transformed.
inline constexpr std::size_t block_size = std::size_t{256} * 1024;

enum class transfer { done, read_failed, write_failed };

// Receives each transformed block with the position counter as it stood
// before the block; returns false when the block could not be written.
using block_sink = std::function<bool(std::span<const char> block, std::uint32_t position)>;

// Reads the whole source in blocks, transforms each with the keystream and
// hands it on, in constant memory whatever the file's size.
transfer transform_source(std::ifstream& source, keystream& stream, const block_sink& sink);

}  // namespace file_cipher
