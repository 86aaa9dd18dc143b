// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_cipher/source.hpp"

namespace file_cipher {

int source_file::open_for_reading(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from programs that the run starts.
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

long source_file::read_some(int fd, std::span<char> block) {
  // A pipe may give fewer bytes than asked; -1 sets errno, and on EINTR the caller retries.
  return ::read(fd, block.data(), block.size());
}

bool source_file::describe(int fd, description& what) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  what.directory = S_ISDIR(status.st_mode);
  what.regular = S_ISREG(status.st_mode);
  // Only the owner, group and other bits; the set-ID and sticky bits are not taken over.
  what.permissions = static_cast<unsigned>(status.st_mode) & 0777U;
  what.size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

void source_file::close_file(int fd) { ::close(fd); }

}  // namespace file_cipher
