// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "file_cipher/source.hpp"

namespace file_cipher {

int source_file::open_for_reading(const std::filesystem::path& path) {
  // _O_BINARY keeps bytes as they are, where text mode would turn CR LF into LF; _O_NOINHERIT
  // keeps it from child processes.
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

long source_file::read_some(int fd, std::span<char> block) {
  // _read takes an unsigned count, so the span's size is narrowed to that type.
  return _read(fd, block.data(), static_cast<unsigned>(block.size()));
}

bool source_file::describe(int fd, description& what) {
  struct _stat64 status {};
  if (_fstat64(fd, &status) != 0) return false;
  what.directory = (status.st_mode & S_IFMT) == S_IFDIR;
  what.regular = (status.st_mode & S_IFMT) == S_IFREG;
  what.permissions = static_cast<unsigned>(status.st_mode) & 0777U;
  // _stat64 reports a 64-bit size, so a file past 4 GiB gives its whole length.
  what.size = static_cast<std::uint64_t>(status.st_size);
  return true;
}

void source_file::close_file(int fd) { _close(fd); }

}  // namespace file_cipher
