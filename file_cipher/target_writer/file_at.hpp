// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "file_cipher/target_writer/result.hpp"

namespace file_cipher {

// A file as the copy in place reads and writes it: at any offset, whatever
// the platform's calls.
class file_at {
 public:
  file_at() = default;
  virtual ~file_at() = default;
  file_at(const file_at&) = delete;
  file_at& operator=(const file_at&) = delete;

  // How many bytes were read: 0 at the end.
  virtual result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) = 0;
  virtual result<> write_at(std::uint64_t offset, std::span<const char> bytes) = 0;
  virtual result<> truncate(std::uint64_t size) = 0;
  virtual result<std::uint64_t> size() = 0;
  // Room on the disk for its first `bytes` bytes, its length left as it is
  // (see reserve_room).
  virtual result<> reserve(std::uint64_t bytes) = 0;
  // On the disk, or a failure.
  virtual result<> flush() = 0;
};

}  // namespace file_cipher
