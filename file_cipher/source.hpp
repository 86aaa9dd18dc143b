// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace file_cipher {

// The source file, read as raw bytes straight from the system.
class source_file {
 public:
  source_file() = default;
  ~source_file();
  source_file(const source_file&) = delete;
  source_file& operator=(const source_file&) = delete;

  // False when the file is missing, cannot be read or is a directory.
  bool open(const std::filesystem::path& path);
  // The bytes read into `block` (0 at the end of the file), or -1 when the
  // read failed.
  std::ptrdiff_t read(std::span<char> block);
  // Its permission bits, which a new target takes over.
  [[nodiscard]] unsigned permissions() const { return permissions_; }
  // Its size when it is a regular file; a FIFO or a device has none to tell.
  [[nodiscard]] std::optional<std::uint64_t> known_size() const { return size_; }

 private:
  // What the system tells of an open file.
  struct description {
    bool directory = false;
    bool regular = false;
    unsigned permissions = 0;
    std::uint64_t size = 0;
  };
  // Each platform's own calls; each returns what its system call does.
  static int open_for_reading(const std::filesystem::path& path);
  static long read_some(int fd, std::span<char> block);
  static bool describe(int fd, description& what);
  static void close_file(int fd);

  int fd_ = -1;
  unsigned permissions_ = 0;
  std::optional<std::uint64_t> size_;
};

}  // namespace file_cipher
