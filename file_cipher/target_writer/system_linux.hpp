// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <span>
#include <string>

#include "console/owned.hpp"
#include "file_cipher/target_writer/file_at.hpp"
#include "file_cipher/target_writer/result.hpp"

// The Linux calls the target writer makes, each a few lines.
namespace file_cipher {

std::error_code last_error();

struct descriptors {
  using value_type = int;
  static int none() { return -1; }
  static bool valid(int fd) { return fd >= 0; }
  static bool close(int fd) { return ::close(fd) == 0; }
};
using descriptor = console::owned<descriptors>;

// The open file itself, whatever name led to it: the kernel's own link to
// it, which stays right when a link or a folder on the way changes.
std::string by_descriptor(int fd);

// The name the kernel knows a descriptor's file by (ENAMETOOLONG where it
// is longer than the system gives: 4096 bytes and more).
result<std::string> real_name_of(int fd);

// An attribute flag (append-only, immutable) of the file or folder opened
// as `fd`.
bool has_attribute(int fd, std::uint64_t flag);

bool write_all(int fd, std::span<const char> block);

// The name leads through a magic link, the kernel's link to an open file
// (/proc/self/fd/N and what leads there, such as /dev/fd/N): where the
// system refuses to follow one, opening the name fails (ELOOP) although it
// succeeds otherwise. False where the system cannot tell.
bool through_magic_link(const char* path);

// Flushed to the disk, or nothing to flush: a pipe, a terminal, a character
// device and some file systems' folders cannot be flushed (EINVAL,
// EOPNOTSUPP). A block device reports a write that failed in its cache only
// here.
result<> flush(int fd);

// The folder's names on the disk too. A folder the user may not read cannot
// be opened to be flushed; its names stand all the same.
result<> flush_folder(int folder);

// Room on the disk for the file's first `size` bytes, its length left as it
// is: one call, nothing written. Where the file system cannot reserve room
// (it says so), the file is written as it comes and this is no error.
result<> reserve_room(int fd, std::uint64_t size);

// Nothing reserved past the file's end any more.
result<> trim_room(int fd);

// The size of the blocks in which the file system of the file open as `fd`
// gives room: 1 where it cannot be told.
std::uint64_t block_size(int fd);

// The file system of the file open as `fd` writes new bytes over a file
// into the blocks that held the old ones.
bool rewrites_in_place(int fd);

bool same_file(const struct stat& a, const struct stat& b);

// Whether the name `name` in `folder` holds the file open as `fd`.
result<bool> holds(int folder, const std::string& name, int fd);

// The file whose name `name` in `folder` is, if it is still the file open
// as `fd`, goes; a name that holds another file now is left alone (EEXIST).
result<> remove_if_same(int folder, const std::string& name, int fd);

// A descriptor's file as the copy in place reads and writes it.
class fd_file final : public file_at {
 public:
  explicit fd_file(int fd) : fd_(fd) {}
  void reset(int fd) { fd_ = fd; }
  result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) override;
  result<> write_at(std::uint64_t offset, std::span<const char> bytes) override;
  result<> truncate(std::uint64_t size) override;
  result<std::uint64_t> size() override;
  result<> reserve(std::uint64_t bytes) override { return reserve_room(fd_, bytes); }
  result<> flush() override { return file_cipher::flush(fd_); }

 private:
  int fd_;
};

}  // namespace file_cipher
