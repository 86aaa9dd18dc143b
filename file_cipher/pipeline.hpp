// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "file_cipher/keystream.hpp"
#include "file_cipher/source.hpp"

namespace file_cipher {

// Large enough to keep system calls rare, small enough to stay in cache
// while it is transformed.
inline constexpr std::size_t block_size = std::size_t{512} * 1024;

enum class transfer { done, read_failed, write_failed };

// Receives each transformed block with the position counter as it stood
// before the block; returns false when the block could not be written.
using block_sink = std::function<bool(std::span<const char> block, std::uint32_t position)>;

// Reads the whole source, transforms what each read gives with the keystream
// and hands it on at once, in constant memory whatever the file's size. A
// slow source (a FIFO) has each piece handed on before the next read waits.
transfer transform_source(source_file& source, keystream& stream, const block_sink& sink);

}  // namespace file_cipher
