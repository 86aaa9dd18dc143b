// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/system_linux.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace file_cipher {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string by_descriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

result<std::string> real_name_of(int fd) {
  std::string real(4096, '\0');
  const ssize_t length = readlink(by_descriptor(fd).c_str(), real.data(), real.size());
  if (length < 0) return last_error();
  if (static_cast<std::size_t>(length) >= real.size()) return std::errc::filename_too_long;
  real.resize(static_cast<std::size_t>(length));
  return real;
}

bool has_attribute(int fd, std::uint64_t flag) {
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, 0, &info) != 0) return false;
  return (info.stx_attributes_mask & flag) != 0 && (info.stx_attributes & flag) != 0;
}

bool through_magic_link(const char* path) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const descriptor opened(static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how)));
  return !opened && errno == ELOOP;
}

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

result<> flush(int fd) {
  if (fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP) return {};
  return last_error();
}

result<> flush_folder(int folder) {
  const descriptor synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!synced) return errno == EACCES || errno == EPERM ? result<>() : last_error();
  return flush(synced.get());
}

result<> reserve_room(int fd, std::uint64_t size) {
  if (size == 0) return {};
  // Beyond what a file can hold the system itself says so (EFBIG).
  const auto length =
      static_cast<off_t>(std::min<std::uint64_t>(size, std::numeric_limits<off_t>::max()));
  while (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) != 0) {
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) return {};
    return last_error();
  }
  return {};
}

result<> trim_room(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return last_error();
  // Cutting a file to its own length frees what was reserved past it.
  while (ftruncate(fd, status.st_size) != 0)
    if (errno != EINTR) return last_error();
  return {};
}

std::uint64_t block_size(int fd) {
  struct statvfs disk {};
  if (fstatvfs(fd, &disk) != 0 || disk.f_frsize == 0) return 1;
  return disk.f_frsize;
}

// Only the file systems known to write over a file's own blocks: a
// copy-on-write one (btrfs, bcachefs, ZFS), a log-structured one (F2FS,
// NILFS) and one whose disk is elsewhere (NFS, SMB, FUSE, an overlay) can
// take a new block for every block written over a file, and hold the old
// one until the write is done. A file that shares its blocks with a copy
// (`cp --reflink` on xfs) takes new ones too, which is not seen here.
bool rewrites_in_place(int fd) {
  struct statfs disk {};
  if (fstatfs(fd, &disk) != 0) return false;
  switch (static_cast<std::uint32_t>(disk.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat
    case EXFAT_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

result<bool> holds(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat own {};
  if (fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || fstat(fd, &own) != 0)
    return last_error();
  return same_file(named, own);
}

result<> remove_if_same(int folder, const std::string& name, int fd) {
  const auto same = holds(folder, name, fd);
  if (!same) return same.error();
  if (!*same) return std::errc::file_exists;
  if (unlinkat(folder, name.c_str(), 0) != 0) return last_error();
  return {};
}

result<std::size_t> fd_file::read_at(std::uint64_t offset, std::span<char> into) {
  for (;;) {
    const ssize_t read = pread(fd_, into.data(), into.size(), static_cast<off_t>(offset));
    if (read >= 0) return static_cast<std::size_t>(read);
    if (errno != EINTR) return last_error();
  }
}

result<> fd_file::write_at(std::uint64_t offset, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

result<> fd_file::truncate(std::uint64_t size) {
  while (ftruncate(fd_, static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return last_error();
  return {};
}

result<std::uint64_t> fd_file::size() {
  struct stat status {};
  if (fstat(fd_, &status) != 0) return last_error();
  return static_cast<std::uint64_t>(status.st_size);
}

}  // namespace file_cipher
