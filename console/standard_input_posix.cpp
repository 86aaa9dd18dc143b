// SPDX-License-Identifier: MIT
#include "console/standard_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

namespace console {

// Compares device and inode numbers, so any name for the same file matches, including a symlink or
// /dev/stdin; a character device such as a terminal never matches.
bool reads_from(const std::istream& in, const std::filesystem::path& path) {
  struct stat stream {};
  struct stat file {};
  return &in == &std::cin && fstat(STDIN_FILENO, &stream) == 0 && !S_ISCHR(stream.st_mode) &&
         stat(path.c_str(), &file) == 0 && stream.st_dev == file.st_dev &&
         stream.st_ino == file.st_ino;
}

}  // namespace console
