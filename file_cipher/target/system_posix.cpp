// SPDX-License-Identifier: MIT
#include "file_cipher/target/system_posix.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace file_cipher {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string by_descriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Loops because write may take only part of the block: the span is advanced by what was written,
// and EINTR retries. Any other error returns false with errno still set. An empty block returns
// true without a call.
bool write_all(int fd, std::span<const char> block) {
  while (!block.empty()) {
    const ssize_t written = ::write(fd, block.data(), block.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    block = block.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool has_attribute(int fd, std::uint64_t flag, const char* path) {
  struct statx info {};
  // An empty path asks about `fd` itself (AT_EMPTY_PATH). A failed statx counts as no attribute.
  const int empty = *path == '\0' ? AT_EMPTY_PATH : 0;
  if (statx(fd, path, empty | AT_STATX_SYNC_AS_STAT, 0, &info) != 0) return false;
  // A bit counts only where the file system reports it supports it (stx_attributes_mask).
  return (info.stx_attributes_mask & flag) != 0 && (info.stx_attributes & flag) != 0;
}

bool through_magic_link(const char* path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const descriptor opened(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
  // True only when openat2 fails with ELOOP, so ENOSYS or any other failure gives false. A
  // descriptor that did open is closed when `opened` goes.
  return !opened && errno == ELOOP;
}

bool flushed(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP; }

std::optional<std::string> real_name_of(const std::string& self) {
  std::string real(4096, '\0');
  const ssize_t length = readlink(self.c_str(), real.data(), real.size());
  if (length < 0) return std::nullopt;
  // readlink adds no terminator. A length that fills the whole buffer may be cut short, so it is
  // refused.
  if (static_cast<std::size_t>(length) >= real.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  real.resize(static_cast<std::size_t>(length));
  return real;
}

std::error_code reserve_room(int fd, std::uint64_t size) {
  // A zero length would make fallocate fail with EINVAL, so it is skipped.
  if (size == 0) return {};
  // Beyond what a file can hold the system itself says so (EFBIG).
  const auto length =
      static_cast<off_t>(std::min<std::uint64_t>(size, std::numeric_limits<off_t>::max()));
  // FALLOC_FL_KEEP_SIZE allocates blocks without changing st_size.
  while (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
    return last_error();
  }
  return {};
}

std::error_code trim_room(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return last_error();
  // Cutting a file to its own length frees what was reserved past it.
  while (ftruncate(fd, status.st_size) != 0)
    if (errno != EINTR) return last_error();
  return {};
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace file_cipher
