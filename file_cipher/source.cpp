// SPDX-License-Identifier: MIT
#include "file_cipher/source.hpp"

#include <cerrno>

namespace file_cipher {

source_file::~source_file() {
  if (fd_ >= 0) close_file(fd_);
}

bool source_file::open(const std::filesystem::path& path) {
  fd_ = open_for_reading(path);
  if (fd_ < 0) return false;
  description what;
  if (!describe(fd_, what)) return false;
  // A directory opens on some systems, but reading it fails on the first block.
  if (what.directory) return false;
  permissions_ = what.permissions;
  if (what.regular) size_ = what.size;
  return true;
}

// Reading moves the file's position: not const, though the object holds
// only the descriptor.
// NOLINTNEXTLINE(readability-make-member-function-const)
std::ptrdiff_t source_file::read(std::span<char> block) {
  for (;;) {
    const long size = read_some(fd_, block);
    if (size >= 0) return size;
    if (errno != EINTR) return -1;
  }
}

}  // namespace file_cipher
