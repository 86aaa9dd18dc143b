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
  // A directory opens on some systems, but reading it fails on the first block.
  if (!describe(fd_, what) || what.directory) return false;
  permissions_ = what.permissions;
  if (what.regular) size_ = what.size;
  return true;
}

// Reading moves the file on: not const, whatever the descriptor allows.
std::ptrdiff_t source_file::read(  // NOLINT(readability-make-member-function-const)
    std::span<char> block) {
  for (;;) {
    const long size = read_some(fd_, block);
    if (size >= 0 || errno != EINTR) return size;
  }
}

}  // namespace file_cipher
