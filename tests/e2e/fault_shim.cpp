// SPDX-License-Identifier: MIT
// Loaded with LD_PRELOAD into a program under test: each file call can be
// made to fail with a chosen errno, or the process killed just before or
// after it, and every call can be listed.
//   FAULT_LOG=path    append "name|file" for every file call
//   FAULT_CALL=name   the call to act on, FAULT_NTH=n its n-th occurrence
//   FAULT_ERRNO=e     fail it with errno e, or
//   FAULT_KILL=before|after   end the process with SIGKILL around it, or
//   FAULT_SIGNAL=n    send it signal n just before the call, then make it
//   FAULT_SIGNAL_AFTER=n   send it signal n just after the call, as the
//                          call returns
//   FAULT_PAUSE=path  at the FAULT_PAUSE_NTH-th FAULT_PAUSE_CALL (whatever
//                     else is asked for), make the file `path` just before
//                     the call, then wait until it is gone: the test changes
//                     the world meanwhile; FAULT_PAUSE_AFTER=1: just after it
//   FAULT_PAUSE_FILE=path   count only the pause call's calls on this file
//   FAULT_FILE=path   count only the calls on this file
//   FAULT_PLANT=link:<to> or file:<bytes>   the first file made by name
//                     finds a link to <to>, or a file holding <bytes>,
//                     already there, as if put there a moment before
//   FAULT_NO_TMPFILE=1     a file system that cannot make a file without a
//                          name (O_TMPFILE gives EOPNOTSUPP)
//   FAULT_NO_NOREPLACE=1   nor rename without replacing (EINVAL)
//   FAULT_TAKEN_NAME=1     another process makes the name that an exclusive
//                          create asks for just before it, and the run gets
//                          SIGTERM while it waits: the create fails (EEXIST)
//   FAULT_NEW=n       memory runs out at the n-th allocation by operator new:
//                     it throws std::bad_alloc (a nothrow form gives a null
//                     pointer), and FAULT_LOG gets "new|failed"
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
#include <new>

namespace {

struct settings {
  const char* log = nullptr;
  const char* call = nullptr;
  long nth = 0;
  int error = 0;
  int kill_when = 0;  // 1 before, 2 after
  int signal = 0;
  int signal_after = 0;
  const char* pause = nullptr;
  const char* pause_call = nullptr;
  long pause_nth = 0;
  bool pause_after = false;
  const char* pause_file = nullptr;
  const char* file = nullptr;
  const char* plant = nullptr;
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
    if (const char* n = std::getenv("FAULT_SIGNAL"))
      c.signal = static_cast<int>(std::strtol(n, nullptr, 10));
    if (const char* n = std::getenv("FAULT_SIGNAL_AFTER"))
      c.signal_after = static_cast<int>(std::strtol(n, nullptr, 10));
    c.pause = std::getenv("FAULT_PAUSE");
    c.pause_call = std::getenv("FAULT_PAUSE_CALL");
    if (const char* n = std::getenv("FAULT_PAUSE_NTH")) c.pause_nth = std::strtol(n, nullptr, 10);
    c.pause_after = std::getenv("FAULT_PAUSE_AFTER") != nullptr;
    c.pause_file = std::getenv("FAULT_PAUSE_FILE");
    c.file = std::getenv("FAULT_FILE");
    c.plant = std::getenv("FAULT_PLANT");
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

// The file a descriptor is open on, as /proc names it.
struct file_of {
  explicit file_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long size = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (size > 0) path[size] = '\0';
  }
  char path[4096] = "";
};

void die() { syscall(SYS_kill, getpid(), SIGKILL); }

// Says "here" through the file `marker` and waits, a minute at most, until
// the test has removed it.
void pause_at(const char* marker) {
  const int fd =
      static_cast<int>(syscall(SYS_openat, AT_FDCWD, marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (fd >= 0) syscall(SYS_close, fd);
  struct stat ignored {};
  const timespec tick{0, 10 * 1000 * 1000};
  for (int waited = 0; waited < 6000 && syscall(SYS_newfstatat, AT_FDCWD, marker, &ignored, 0) == 0;
       ++waited)
    syscall(SYS_nanosleep, &tick, nullptr);
}

// A pause asked for just after the call now under way.
bool pause_pending = false;

// What to do around one call on `file`: 0 go on, 1 go on and die after it,
// 2 go on and send FAULT_SIGNAL_AFTER after it, -1 fail it (errno set).
// Every call is logged first.
int before(const char* name, const char* file) {
  log_call(name, file);
  const settings& c = config();
  static long pause_seen = 0;
  if (c.pause != nullptr && c.pause_call != nullptr && std::strcmp(c.pause_call, name) == 0 &&
      (c.pause_file == nullptr || std::strcmp(c.pause_file, file) == 0) &&
      ++pause_seen == c.pause_nth) {
    if (c.pause_after)
      pause_pending = true;
    else
      pause_at(c.pause);
  }
  if (c.call == nullptr || std::strcmp(c.call, name) != 0) return 0;
  if (c.file != nullptr && std::strcmp(c.file, file) != 0) return 0;
  if (occurrence(name) != c.nth) return 0;
  if (c.signal != 0) {
    syscall(SYS_kill, getpid(), c.signal);
    return 0;
  }
  if (c.signal_after != 0) return 2;
  if (c.kill_when == 1) die();
  if (c.kill_when == 2) return 1;
  errno = c.error;
  return -1;
}

// The first file made by name finds FAULT_PLANT's link or file in its place.
void plant(int dir, const char* path, int flags) {
  static bool planted = false;
  const char* what = config().plant;
  if ((flags & O_CREAT) == 0 || what == nullptr || planted) return;
  planted = true;
  if (std::strncmp(what, "link:", 5) == 0) {
    syscall(SYS_symlinkat, what + 5, dir, path);
  } else if (std::strncmp(what, "file:", 5) == 0) {
    const int fd = static_cast<int>(
        syscall(SYS_openat, dir, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd < 0) return;
    syscall(SYS_write, fd, what + 5, std::strlen(what + 5));
    syscall(SYS_close, fd);
  }
}

// A file system without O_TMPFILE refuses it before anything is logged.
bool refused_tmpfile(int flags) {
  if (!config().no_tmpfile || (flags & O_TMPFILE) != O_TMPFILE) return false;
  errno = EOPNOTSUPP;
  return true;
}

// Another process takes the name just before an exclusive create, and an
// ending signal comes while the create waits.
bool name_taken(int dir, const char* path, int flags) {
  if (!config().taken_name || (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL)) return false;
  const int other = static_cast<int>(syscall(SYS_openat, dir, path, O_WRONLY | O_CREAT, 0644));
  if (other >= 0) {
    syscall(SYS_write, other, "another's", 9);
    syscall(SYS_close, other);
  }
  syscall(SYS_kill, getpid(), SIGTERM);
  errno = EEXIST;
  return true;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// After the real call: the kill or the signal asked for, the call's errno
// kept. The signal is handled as the call returns, unless the program holds
// it back.
void after(int act) {
  const int saved = errno;
  if (pause_pending) {
    pause_pending = false;
    pause_at(config().pause);
  }
  if (act == 1) die();
  if (act == 2) syscall(SYS_kill, getpid(), config().signal_after);
  errno = saved;
}

// Runs the real call on `file` unless it is to fail; kills or signals after
// it when asked.
#define AROUND(name, file, fail_value, call) \
  do {                                       \
    const int act = before(name, file);      \
    if (act < 0) return fail_value;          \
    auto result = call;                      \
    after(act);                              \
    return result;                           \
  } while (0)

// The same for a call on a descriptor.
#define AROUND_FD(name, fd, fail_value, call)                            \
  do {                                                                   \
    const file_of file(fd);                                              \
    AROUND(name, static_cast<const char*>(file.path), fail_value, call); \
  } while (0)

// The allocation that FAULT_NEW names, counted over every form of
// operator new.
bool allocation_fails() {
  static const long nth = [] {
    const char* n = std::getenv("FAULT_NEW");
    return n == nullptr ? 0L : std::strtol(n, nullptr, 10);
  }();
  static long count = 0;
  if (nth == 0 || ++count != nth) return false;
  log_call("new", "failed");
  return true;
}

}  // namespace

// The program's allocations, handed on to the operator new that would have
// served them (the sanitizers' or the C++ library's) but the one that fails.
void* operator new(std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  static const auto next = real<void* (*)(std::size_t)>("_Znwm");
  return next(size);
}
void* operator new[](std::size_t size) {
  if (allocation_fails()) throw std::bad_alloc();
  static const auto next = real<void* (*)(std::size_t)>("_Znam");
  return next(size);
}
void* operator new(std::size_t size, const std::nothrow_t& tag) noexcept {
  if (allocation_fails()) return nullptr;
  static const auto next =
      real<void* (*)(std::size_t, const std::nothrow_t&)>("_ZnwmRKSt9nothrow_t");
  return next(size, tag);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  if (allocation_fails()) return nullptr;
  static const auto next =
      real<void* (*)(std::size_t, const std::nothrow_t&)>("_ZnamRKSt9nothrow_t");
  return next(size, tag);
}

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, unsigned));
  va_end(args);
  if (refused_tmpfile(flags)) return -1;
  plant(AT_FDCWD, path, flags);
  AROUND("open", path, -1, real<int (*)(const char*, int, ...)>("open")(path, flags, mode));
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, unsigned));
  va_end(args);
  if (refused_tmpfile(flags)) return -1;
  plant(AT_FDCWD, path, flags);
  AROUND("open", path, -1, real<int (*)(const char*, int, ...)>("open64")(path, flags, mode));
}
int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const auto mode = static_cast<mode_t>(va_arg(args, unsigned));
  va_end(args);
  if (refused_tmpfile(flags) || name_taken(dir, path, flags)) return -1;
  plant(dir, path, flags);
  AROUND("openat", path, -1,
         real<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode));
}
int mkostemp(char* pattern, int flags) {
  AROUND("mkostemp", pattern, -1, real<int (*)(char*, int)>("mkostemp")(pattern, flags));
}
ssize_t read(int fd, void* buffer, size_t size) {
  if (fd <= 2) return real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size);
  AROUND_FD("read", fd, -1, real<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, size));
}
ssize_t write(int fd, const void* buffer, size_t size) {
  if (fd <= 2) return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size);
  AROUND_FD("write", fd, -1,
            real<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, size));
}
ssize_t pread64(int fd, void* buffer, size_t size, off_t at) {
  AROUND_FD("pread", fd, -1,
            real<ssize_t (*)(int, void*, size_t, off_t)>("pread64")(fd, buffer, size, at));
}
ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t at) {
  AROUND_FD("pwrite", fd, -1,
            real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64")(fd, buffer, size, at));
}
// A program built without large-file names calls these (the same on 64-bit
// Linux).
ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  AROUND_FD("pread", fd, -1,
            real<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, size, at));
}
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t at) {
  AROUND_FD("pwrite", fd, -1,
            real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, size, at));
}
int fstat(int fd, struct stat* status) {
  if (fd <= 2) return real<int (*)(int, struct stat*)>("fstat")(fd, status);
  AROUND_FD("fstat", fd, -1, real<int (*)(int, struct stat*)>("fstat")(fd, status));
}
int fstatat(int dir, const char* path, struct stat* status, int flags) {
  AROUND("fstatat", path, -1,
         real<int (*)(int, const char*, struct stat*, int)>("fstatat")(dir, path, status, flags));
}
int stat(const char* path, struct stat* status) {
  AROUND("stat", path, -1, real<int (*)(const char*, struct stat*)>("stat")(path, status));
}
int lstat(const char* path, struct stat* status) {
  AROUND("lstat", path, -1, real<int (*)(const char*, struct stat*)>("lstat")(path, status));
}
int access(const char* path, int mode) {
  AROUND("access", path, -1, real<int (*)(const char*, int)>("access")(path, mode));
}
ssize_t readlink(const char* path, char* buffer, size_t size) {
  AROUND("readlink", path, -1,
         real<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buffer, size));
}
int fchmod(int fd, mode_t mode) {
  AROUND_FD("fchmod", fd, -1, real<int (*)(int, mode_t)>("fchmod")(fd, mode));
}
int fchown(int fd, uid_t owner, gid_t group) {
  AROUND_FD("fchown", fd, -1, real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group));
}
int fsync(int fd) { AROUND_FD("fsync", fd, -1, real<int (*)(int)>("fsync")(fd)); }
int ftruncate(int fd, off_t length) {
  AROUND_FD("ftruncate", fd, -1, real<int (*)(int, off_t)>("ftruncate")(fd, length));
}
int fallocate(int fd, int mode, off_t at, off_t length) {
  AROUND_FD("fallocate", fd, -1,
            real<int (*)(int, int, off_t, off_t)>("fallocate")(fd, mode, at, length));
}
int fallocate64(int fd, int mode, off_t at, off_t length) {
  AROUND_FD("fallocate", fd, -1,
            real<int (*)(int, int, off_t, off_t)>("fallocate64")(fd, mode, at, length));
}
int close(int fd) {
  if (fd <= 2) return real<int (*)(int)>("close")(fd);
  const file_of file(fd);
  const int act = before("close", file.path);
  // A failed close still closes the descriptor, as on Linux.
  const int result = real<int (*)(int)>("close")(fd);
  if (act < 0) return -1;
  after(act);
  return result;
}
int rename(const char* from, const char* to) {
  AROUND("rename", to, -1, real<int (*)(const char*, const char*)>("rename")(from, to));
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  AROUND("renameat", to, -1,
         real<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to));
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (config().no_noreplace && flags != 0) {
    errno = EINVAL;
    return -1;
  }
  AROUND("renameat2", to, -1,
         real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
             from_dir, from, to_dir, to, flags));
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  plant(to_dir, to, O_CREAT);
  AROUND("linkat", to, -1,
         real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                          to, flags));
}
int statx(int dir, const char* path, int flags, unsigned mask, struct statx* info) {
  AROUND("statx", path, -1,
         real<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(dir, path, flags,
                                                                                mask, info));
}
int unlink(const char* path) {
  AROUND("unlink", path, -1, real<int (*)(const char*)>("unlink")(path));
}
int unlinkat(int dir, const char* path, int flags) {
  AROUND("unlinkat", path, -1, real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags));
}
ssize_t listxattr(const char* path, char* list, size_t size) {
  AROUND("listxattr", path, -1,
         real<ssize_t (*)(const char*, char*, size_t)>("listxattr")(path, list, size));
}
ssize_t getxattr(const char* path, const char* name, void* value, size_t size) {
  AROUND("getxattr", path, -1,
         real<ssize_t (*)(const char*, const char*, void*, size_t)>("getxattr")(path, name, value,
                                                                                size));
}
int fremovexattr(int fd, const char* name) {
  AROUND_FD("fremovexattr", fd, -1, real<int (*)(int, const char*)>("fremovexattr")(fd, name));
}
ssize_t flistxattr(int fd, char* list, size_t size) {
  AROUND_FD("flistxattr", fd, -1,
            real<ssize_t (*)(int, char*, size_t)>("flistxattr")(fd, list, size));
}
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  AROUND_FD("fgetxattr", fd, -1,
            real<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr")(fd, name, value, size));
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  AROUND_FD("fsetxattr", fd, -1,
            real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value,
                                                                                   size, flags));
}

}  // extern "C"
