// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD into a program under test: each file call can be
// made to fail with a chosen errno, or the process killed just before or
// after it, and every call can be listed.
//   FAULT_LOG=path    append "name|file" for every file call
//   FAULT_CALL=name   the call to act on, FAULT_NTH=n its n-th occurrence
//   FAULT_ERRNO=e     fail it with errno e, or
//   FAULT_KILL=before|after   end the process with SIGKILL around it
//   FAULT_NO_TMPFILE=1     a file system that cannot make a file without a
//                          name (O_TMPFILE gives EOPNOTSUPP)
//   FAULT_NO_NOREPLACE=1   nor rename without replacing (EINVAL)
//   FAULT_TAKEN_NAME=1     another process makes the name that an exclusive
//                          create asks for just before it, and the run gets
//                          SIGTERM while it waits: the create fails (EEXIST)
// Calls on the console streams (descriptors 0 to 2) are left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct settings {
  const char* log = nullptr;
  const char* call = nullptr;
  long nth = 0;
  int error = 0;
  int kill_when = 0;  // 1 before, 2 after
  bool no_tmpfile = false;
  bool no_noreplace = false;
  bool taken_name = false;
};

const settings& config() {
  static const settings s = [] {
    settings c;
    c.log = std::getenv("FAULT_LOG");
    c.call = std::getenv("FAULT_CALL");
    if (const char* n = std::getenv("FAULT_NTH")) c.nth = std::strtol(n, nullptr, 10);
    if (const char* e = std::getenv("FAULT_ERRNO"))
      c.error = static_cast<int>(std::strtol(e, nullptr, 10));
    if (const char* k = std::getenv("FAULT_KILL"))
      c.kill_when = std::strcmp(k, "before") == 0 ? 1 : 2;
    c.no_tmpfile = std::getenv("FAULT_NO_TMPFILE") != nullptr;
    c.no_noreplace = std::getenv("FAULT_NO_NOREPLACE") != nullptr;
    c.taken_name = std::getenv("FAULT_TAKEN_NAME") != nullptr;
    return c;
  }();
  return s;
}

long counts[64];
const char* names[64];

long occurrence(const char* name) {
  for (int i = 0; i < 64; ++i) {
    if (names[i] == nullptr) names[i] = name;
    if (names[i] == name || std::strcmp(names[i], name) == 0) return ++counts[i];
  }
  return 0;
}

void log_call(const char* name, const char* file) {
  const char* path = config().log;
  if (path == nullptr) return;
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd < 0) return;
  char line[4200];
  const int size = std::snprintf(line, sizeof line, "%s|%s\n", name, file);
  syscall(SYS_write, fd, line, static_cast<size_t>(size));
  syscall(SYS_close, fd);
}

void log_fd(const char* name, int fd) {
  char link[64];
  char file[4096] = "";
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long size = syscall(SYS_readlinkat, AT_FDCWD, link, file, sizeof file - 1);
  if (size > 0) file[size] = '\0';
  log_call(name, file);
}

void die() { syscall(SYS_kill, getpid(), SIGKILL); }

// What to do around one call: 0 go on, -1 fail it (errno set).
int before(const char* name) {
  const settings& c = config();
  if (c.call == nullptr || std::strcmp(c.call, name) != 0) return 0;
  if (occurrence(name) != c.nth) return 0;
  if (c.kill_when == 1) die();
  if (c.kill_when == 2) return 1;
  errno = c.error;
  return -1;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Runs the real call unless it is to fail; kills after it when asked.
#define AROUND(name, fail_value, call) \
  do {                                 \
    const int act = before(name);      \
    if (act < 0) return fail_value;    \
    auto result = call;                \
    if (act == 1) die();               \
    return result;                     \
  } while (0)

bool refused_tmpfile(int flags) {
  if (!config().no_tmpfile || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, unsigned));
  va_end(args);
  if (refused_tmpfile(flags)) return -1;
  log_call("open", path);
  AROUND("open", -1, real<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, unsigned));
  va_end(args);
  if (refused_tmpfile(flags)) return -1;
  log_call("open", path);
  AROUND("open", -1, real<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}
int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, unsigned));
  va_end(args);
  if (refused_tmpfile(flags)) return -1;
  if (config().taken_name && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
    const int other = static_cast<int>(syscall(SYS_openat, dir, path, O_WRONLY | O_CREAT, 0644));
    if (other >= 0) {
      syscall(SYS_write, other, "another's", 9);
      syscall(SYS_close, other);
    }
    syscall(SYS_kill, getpid(), SIGTERM);
    errno = EEXIST;
    return -1;
  }
  log_call("openat", path);
  AROUND("openat", -1, real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode));
}
int mkostemp(char* pattern, int flags) {
  log_call("mkostemp", pattern);
  AROUND("mkostemp", -1, real<int (*)(char*, int)>("mkostemp")(pattern, flags));
}
ssize_t read(int fd, void* buffer, size_t size) {
  if (fd <= 2) return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
  log_fd("read", fd);
  AROUND("read", -1, real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size));
}
ssize_t write(int fd, const void* buffer, size_t size) {
  if (fd <= 2) return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
  log_fd("write", fd);
  AROUND("write", -1, real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size));
}
ssize_t pread64(int fd, void* buffer, size_t size, off_t at) {
  log_fd("pread", fd);
  AROUND("pread", -1,
         real<ssize_t (*)(int, void*, size_t, off_t)>("pread64")(fd, buffer, size, at));
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t at) {
  log_fd("pwrite", fd);
  AROUND("pwrite", -1,
         real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, buffer, size, at));
}
int fstat(int fd, struct stat* status) {
  if (fd <= 2) return real<int (*)(int, struct stat*)>("fstat")(fd, status);
  log_fd("fstat", fd);
  AROUND("fstat", -1, real<int (*)(int, struct stat*)>("fstat")(fd, status));
}
int fstatat(int dir, const char* path, struct stat* status, int flags) {
  log_call("fstatat", path);
  AROUND("fstatat", -1,
         real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, status, flags));
}
int stat(const char* path, struct stat* status) {
  log_call("stat", path);
  AROUND("stat", -1, real<int (*)(const char*, struct stat*)>("stat")(path, status));
}
int lstat(const char* path, struct stat* status) {
  log_call("lstat", path);
  AROUND("lstat", -1, real<int (*)(const char*, struct stat*)>("lstat")(path, status));
}
int access(const char* path, int mode) {
  log_call("access", path);
  AROUND("access", -1, real<int (*)(const char*, int)>("access")(path, mode));
}
ssize_t readlink(const char* path, char* buffer, size_t size) {
  log_call("readlink", path);
  AROUND("readlink", -1,
         real<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size));
}
int fchmod(int fd, mode_t mode) {
  log_fd("fchmod", fd);
  AROUND("fchmod", -1, real<int (*)(int, mode_t)>("fchmod")(fd, mode));
}
int fchown(int fd, uid_t owner, gid_t group) {
  log_fd("fchown", fd);
  AROUND("fchown", -1, real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group));
}
int fsync(int fd) {
  log_fd("fsync", fd);
  AROUND("fsync", -1, real<int (*)(int)>("fsync")(fd));
}
int ftruncate(int fd, off_t length) {
  log_fd("ftruncate", fd);
  AROUND("ftruncate", -1, real<int (*)(int, off_t)>("ftruncate")(fd, length));
}
int close(int fd) {
  if (fd <= 2) return real<int (*)(int)>("close")(fd);
  log_fd("close", fd);
  const int act = before("close");
  // A failed close still closes the descriptor, as on Linux.
  const int result = real<int (*)(int)>("close")(fd);
  if (act < 0) return -1;
  if (act == 1) die();
  return result;
}
int rename(const char* from, const char* to) {
  log_call("rename", to);
  AROUND("rename", -1, real<int (*)(const char*, const char*)>("rename")(from, to));
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  log_call("renameat", to);
  AROUND("renameat", -1,
         real<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to));
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (config().no_noreplace && flags != 0) {
    errno = EINVAL;
    return -1;
  }
  log_call("renameat2", to);
  AROUND("renameat2", -1,
         real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
             from_dir, from, to_dir, to, flags));
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  log_call("linkat", to);
  AROUND("linkat", -1,
         real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags));
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* info) {
  log_call("statx", path);
  AROUND("statx", -1,
         real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(dir, path, flags,
                                                                                mask, info));
}
int unlink(const char* path) {
  log_call("unlink", path);
  AROUND("unlink", -1, real<int (*)(const char*)>("unlink")(path));
}
int unlinkat(int dir, const char* path, int flags) {
  log_call("unlinkat", path);
  AROUND("unlinkat", -1, real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags));
}
ssize_t listxattr(const char* path, char* list, size_t size) {
  log_call("listxattr", path);
  AROUND("listxattr", -1,
         real<ssize_t (*)(const char*, char*, size_t)>("listxattr")(path, list, size));
}
ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  log_call("getxattr", path);
  AROUND("getxattr", -1,
         real<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr")(path, name, value,
                                                                                size));
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  log_fd("fsetxattr", fd);
  AROUND("fsetxattr", -1,
         real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value,
                                                                                size, flags));
}

}  // extern "C"
