// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>

// The Linux calls the target writer makes, each a few lines.
namespace file_cipher {

std::error_code last_error();

// A descriptor that closes itself.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(descriptor&& other) noexcept : fd_(other.release()) {}
  descriptor& operator=(descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closing is where a file system may report a write that failed late.
  bool close() { return ::close(release()) == 0; }

 private:
  int fd_ = -1;
};

// The open file itself, whatever name led to it: the kernel's own link to
// it, which stays right when a link or a folder on the way changes.
std::string by_descriptor(int fd);

bool write_all(int fd, std::span<const char> block);

// An attribute flag (append-only, immutable) of the file or folder opened
// as `fd`, or of the one named `path` from there.
bool has_attribute(int fd, std::uint64_t flag, const char* path = "");

// The name leads through a magic link, the kernel's link to an open file
// (/proc/self/fd/N and what leads there, such as /dev/fd/N): where the
// system refuses to follow one, opening the name fails (ELOOP) although it
// succeeds otherwise. False where the system cannot tell.
bool through_magic_link(const char* path);

// Flushed to the disk, or nothing to flush: a pipe, a terminal, a character
// device and some file systems' folders cannot be flushed (EINVAL). A block
// device reports a write that failed in its cache only here.
bool flushed(int fd);

// The name the kernel knows a descriptor's file by, from its link `self`:
// nothing where the link cannot be read, errno saying why (ENAMETOOLONG
// where the name is longer than the system gives: 4096 bytes and more).
std::optional<std::string> real_name_of(const std::string& self);

// Room on the disk for the file's first `size` bytes, its length left as it
// is: one call, nothing written. Where the file system cannot reserve room
// (it says so), the file is written as it comes and this is no error.
std::error_code reserve_room(int fd, std::uint64_t size);

// Nothing reserved past the file's end any more.
std::error_code trim_room(int fd);

// The same file: the same device and inode.
bool same_file(const struct stat& a, const struct stat& b);

}  // namespace file_cipher
