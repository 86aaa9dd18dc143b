// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/kept_linux.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_cipher/target_writer/system_linux.hpp"

namespace file_cipher {
namespace {

bool cannot_be_kept(int error) {
  // ENOTSUP is EOPNOTSUPP on Linux.
  return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP ||
         error == ENOTTY;
}

// An attribute the file system will not set on the new file (errno)
// sends the target to be written in place; any other failure is a failure.
result<bool> not_kept() {
  if (!cannot_be_kept(errno)) return last_error();
  return false;
}

// The kernel leaves set-user-ID and set-group-ID on a file written by a
// process that may set them itself (CAP_FSETID, as root has): any that are
// missing then were taken away by someone else.
bool writes_keep_set_id_bits() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (syscall(SYS_capget, &header, data.data()) != 0) return false;
  return (data[0].effective & (1U << CAP_FSETID)) != 0;
}

// Append-only and immutable are not among them: a target that has either
// is never replaced.
constexpr int kept_flags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL |
                           FS_NOATIME_FL | FS_NOCOMP_FL | FS_JOURNAL_DATA_FL | FS_NOTAIL_FL |
                           FS_NOCOW_FL | FS_DAX_FL;

// The file system has no inode flags (ENOTTY, or EOPNOTSUPP or EINVAL
// where it says so for itself).
bool without_flags(int error) { return error == ENOTTY || error == ENOTSUP || error == EINVAL; }

}  // namespace

result<bool> keep_owner(int fd, const struct stat& target) {
  // What the new file got may differ from the user's own ids too: a
  // set-group-ID folder gives its group.
  struct stat made {};
  if (fstat(fd, &made) != 0) return last_error();
  if ((made.st_uid != target.st_uid || made.st_gid != target.st_gid) &&
      fchown(fd, target.st_uid, target.st_gid) != 0)
    return not_kept();
  return true;
}

result<bool> keep_attributes(int fd, const char* target) {
  // A folder's default access list gives the new file entries that the
  // target did not have; the target's own list, if any, replaces them below.
  if (fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
    return not_kept();
  std::vector<char> names(1024);
  ssize_t size = 0;
  while ((size = listxattr(target, names.data(), names.size())) < 0 && errno == ERANGE)
    names.resize(names.size() * 4);
  if (size < 0) return errno == ENOTSUP ? result<bool>(true) : result<bool>(last_error());
  std::vector<char> value(1024);
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    // The kernel drops file capabilities on any write; an empty output
    // would otherwise keep them.
    if (std::strcmp(name, "security.capability") == 0) continue;
    ssize_t length = 0;
    while ((length = getxattr(target, name, value.data(), value.size())) < 0 && errno == ERANGE)
      value.resize(value.size() * 4);
    if (length < 0) return last_error();
    if (fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
      return not_kept();
  }
  return true;
}

result<bool> keep_flags(int fd, const char* target) {
  // The flags are asked of an open file. A target the user may write but
  // not read is opened for writing, which changes nothing in it.
  descriptor opened(::open(target, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!opened && errno == EACCES)
    opened.reset(::open(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!opened) return not_kept();
  int flags = 0;
  if (ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) != 0)
    return without_flags(errno) ? result<bool>(true) : result<bool>(last_error());
  int made = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &made) != 0) {
    if (!without_flags(errno)) return last_error();
    return (flags & kept_flags) == 0;
  }
  const int wanted = (made & ~kept_flags) | (flags & kept_flags);
  if (wanted == made) return true;
  if (ioctl(fd, FS_IOC_SETFLAGS, &wanted) != 0) return not_kept();
  // A file system may take a flag it then does not keep.
  int now = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &now) != 0) return last_error();
  return (now & kept_flags) == (flags & kept_flags);
}

result<> restore_mode(int fd, const struct stat& asked) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return last_error();
  const mode_t wanted = asked.st_mode & 07777U;
  const mode_t found = now.st_mode & 07777U;
  constexpr mode_t set_id = S_ISUID | S_ISGID;
  const bool only_set_id_taken = (found & ~set_id) == (wanted & ~set_id) &&
                                 (found & set_id & ~wanted) == 0 && now.st_uid == asked.st_uid &&
                                 now.st_gid == asked.st_gid;
  if (found == wanted || !only_set_id_taken || writes_keep_set_id_bits()) return {};
  if (fchmod(fd, wanted) != 0 && errno != EPERM) return last_error();
  return {};
}

}  // namespace file_cipher
