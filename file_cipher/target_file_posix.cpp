// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/opened_terminal.hpp"
#include "console/signals_posix.hpp"
#include "file_cipher/pipeline.hpp"
#include "file_cipher/target_file.hpp"
#include "file_cipher/target_policy.hpp"

namespace file_cipher {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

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
std::string by_descriptor(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

// An attribute flag (append-only, immutable) of the file or folder opened
// as `fd`, or of the one named `path` from there.
bool has_attribute(int fd, std::uint64_t flag, const char* path = "") {
  struct statx info {};
  const int empty = *path == '\0' ? AT_EMPTY_PATH : 0;
  if (statx(fd, path, empty | AT_STATX_SYNC_AS_STAT, 0, &info) != 0) return false;
  return (info.stx_attributes_mask & flag) != 0 && (info.stx_attributes & flag) != 0;
}

// Where making a file without a name failed with `error`, the file system
// cannot make one; a file of this run's own is then made by name, except in
// a folder (`fd`, or `path` from there) that is append-only, where a name
// could never be removed again: `refusal` says why not, or nothing.
std::optional<std::error_code> refusal_to_name(int error, int fd, const char* path = "") {
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL)
    return std::error_code{error, std::generic_category()};
  if (has_attribute(fd, STATX_ATTR_APPEND, path))
    return std::make_error_code(std::errc::operation_not_permitted);
  return std::nullopt;
}

// ---- The new file beside the target. It has no name while it is written
// where the file system allows that (O_TMPFILE), so that not even a kill
// can leave it behind; a name it gets is removed unless it becomes the
// target's, also when an ending signal cuts the run short.

// Where a signal handler finds the name: a folder descriptor and a name, so
// that removing it needs nothing but unlinkat.
int pending_folder = -1;
char pending_name[256];
volatile std::sig_atomic_t pending = 0;

// Only async-signal-safe calls here.
void remove_and_end(int signal_number) {
  if (pending != 0) unlinkat(pending_folder, pending_name, 0);
  console::end_by_default(signal_number);
}

// Six letters that make a temporary name unique, another choice each time.
class unique_letters {
 public:
  unique_letters() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seed_ = static_cast<unsigned long long>(now.tv_nsec) ^
            (static_cast<unsigned long long>(getpid()) << 32U);
  }

  std::string next() {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string chosen;
    for (int i = 0; i < 6; ++i) {
      seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
      chosen += letters[(seed_ >> 33U) % (sizeof letters - 1)];
    }
    return chosen;
  }

 private:
  unsigned long long seed_ = 0;
};

class pending_file {
 public:
  pending_file() = default;
  ~pending_file() { forget(true); }
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  // Makes the file, readable and writable by its owner only, in `folder`:
  // without a name, or under a temporary one where the file system cannot
  // make a file without a name (see refusal_to_name).
  std::error_code make(int folder, const std::string& base) {
    folder_ = folder;
    base_ = base;
    fd_.reset(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_) return {};
    if (const auto refused = refusal_to_name(errno, folder)) return *refused;
    return take_name([&](const char* name) {
      fd_.reset(openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      return static_cast<bool>(fd_);
    });
  }

  [[nodiscard]] int fd() const { return fd_.get(); }
  descriptor& handle() { return fd_; }
  [[nodiscard]] bool named() const { return !name_.empty(); }
  [[nodiscard]] const std::string& name() const { return name_; }

  // A temporary name for a file made without one, for the rename over the
  // target.
  std::error_code name_it() {
    const std::string self = by_descriptor(fd_.get());
    return take_name([&](const char* name) {
      return linkat(AT_FDCWD, self.c_str(), folder_, name, AT_SYMLINK_FOLLOW) == 0;
    });
  }

  // The finished file under `target`'s name, never over a file that stands
  // there: a file that appeared meanwhile is kept and this one fails (EEXIST).
  std::error_code put_as_new(const std::string& target) {
    if (!named()) {
      if (linkat(AT_FDCWD, by_descriptor(fd_.get()).c_str(), folder_, target.c_str(),
                 AT_SYMLINK_FOLLOW) != 0)
        return last_error();
      return {};
    }
    if (renameat2(folder_, name_.c_str(), folder_, target.c_str(), RENAME_NOREPLACE) == 0) {
      forget(false);
      return {};
    }
    // A file system without the no-replace rename: a second link cannot
    // replace anything either, and the temporary name then goes.
    if (errno != EINVAL) return last_error();
    if (linkat(folder_, name_.c_str(), folder_, target.c_str(), 0) != 0) return last_error();
    forget(true);
    return {};
  }

  // The name no longer needs removing: it has become the target's, or it
  // goes now (`remove`). False when it could not be removed.
  bool forget(bool remove) {
    const bool removed = !remove || name_.empty() || unlinkat(folder_, name_.c_str(), 0) == 0;
    pending = 0;
    name_.clear();
    guard_.reset();
    return removed;
  }

 private:
  // Gives the file a name beside the target that nobody else has, tried
  // again with other letters while the name is taken. `create` makes the
  // file under the name it is given, or fails and says why in errno.
  template <typename Create>
  std::error_code take_name(Create create) {
    unique_letters letters;
    const std::string prefix = temporary_name(base_) + "-";
    if (!guard_) guard_.emplace(remove_and_end);
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (create_and_mark(create, prefix + letters.next())) return {};
      if (errno != EEXIST) break;
    }
    const auto failed =
        errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
    guard_.reset();
    return failed;
  }

  // The handler may remove the name only once this run has made it, and
  // must know of it as soon as it exists: the ending signals wait meanwhile.
  template <typename Create>
  bool create_and_mark(Create& create, const std::string& candidate) {
    const console::ending_signals_held held;
    if (!create(candidate.c_str())) return false;
    std::memcpy(pending_name, candidate.c_str(), candidate.size() + 1);
    pending_folder = folder_;
    pending = 1;
    name_ = candidate;
    return true;
  }

  descriptor fd_;
  int folder_ = -1;
  std::string base_;
  std::string name_;
  std::optional<console::on_ending_signals> guard_;
};

// A file of its own for the staged output or the target's old bytes, with
// no name from the start where the system allows it, so that nothing of it
// can be left behind. Where it has to be made by name (see
// refusal_to_name), the name goes at once, or, given `keep_name`, stays and
// is stored there, for a caller that holds the ending signals until it
// removes it.
std::error_code make_unnamed(const char* folder, descriptor& file,
                             std::string* keep_name = nullptr) {
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    file.reset(fd);
    return {};
  }
  if (const auto refused = refusal_to_name(errno, AT_FDCWD, folder)) return *refused;
  std::string pattern = std::string(folder) + "/.file_cipher-XXXXXX";
  // Named only between the two calls, which no ending signal splits.
  const console::ending_signals_held held;
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return last_error();
  file.reset(named);
  if (keep_name != nullptr) {
    *keep_name = std::move(pattern);
    return {};
  }
  if (unlink(pattern.c_str()) != 0) return last_error();
  return {};
}

// Flushed to the disk, or nothing to flush: a pipe, a terminal, a character
// device and some file systems' folders cannot be flushed (EINVAL). A block
// device reports a write that failed in its cache only here.
bool flushed(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EOPNOTSUPP; }

// The name the kernel knows a descriptor's file by, from its link `self`:
// nothing where the link cannot be read, errno saying why (ENAMETOOLONG
// where the name is longer than the system gives: 4096 bytes and more).
std::optional<std::string> real_name_of(const std::string& self) {
  std::string real(4096, '\0');
  const ssize_t length = readlink(self.c_str(), real.data(), real.size());
  if (length < 0) return std::nullopt;
  if (static_cast<std::size_t>(length) >= real.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  real.resize(static_cast<std::size_t>(length));
  return real;
}

// Copies the whole of `from` onto the start of `to`; `size` receives its
// length.
std::error_code copy_whole(int from, int to, off_t& size) {
  const auto buffer = std::make_unique_for_overwrite<char[]>(block_size);
  size = 0;
  for (;;) {
    const ssize_t got = pread(from, buffer.get(), block_size, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (got == 0) return {};
    for (ssize_t put = 0; put < got;) {
      const ssize_t written =
          pwrite(to, buffer.get() + put, static_cast<std::size_t>(got - put), size + put);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return last_error();
      put += written;
    }
    size += got;
  }
}

// A write past the file size limit fails with EFBIG instead of ending the
// program, so that it is reported and tidied up like any other failed write.
class file_size_limit_reported {
 public:
  file_size_limit_reported() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    replaced_ = console::handle_if_default(SIGXFSZ, ignore, saved_);
  }
  ~file_size_limit_reported() {
    if (replaced_) sigaction(SIGXFSZ, &saved_, nullptr);
  }
  file_size_limit_reported(const file_size_limit_reported&) = delete;
  file_size_limit_reported& operator=(const file_size_limit_reported&) = delete;

 private:
  struct sigaction saved_ {};
  bool replaced_ = false;
};

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool cannot_be_kept(int error) {
  // ENOTSUP is EOPNOTSUPP on Linux.
  return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP;
}

}  // namespace

struct target_file::state {
  std::filesystem::path path;  // as the command line gave it
  descriptor probe;            // the target's name opened for nothing but finding it
  struct stat status {};
  target_facts facts;
  descriptor folder;  // where the new file goes
  std::string base;   // the target's own name in that folder
  target_method method = target_method::refuse;
  pending_file temporary;
  descriptor stage;   // the staged output of a target written in place
  descriptor output;  // a device or a FIFO
  std::optional<console::opened_terminal> terminal;  // a terminal as the target
  mode_t permissions = 0;
  std::optional<file_size_limit_reported> size_limit;
  std::optional<std::string> old_bytes;              // where the target's old bytes were kept
  std::optional<console::ending_signals_held> held;  // during the copy over the target

  [[nodiscard]] int receiver() const {
    if (output) return output.get();
    if (stage) return stage.get();
    return temporary.fd();
  }

  [[nodiscard]] bool is_target(const struct stat& other) const {
    return other.st_dev == status.st_dev && other.st_ino == status.st_ino;
  }

  // The same file as asked about, with the mode, owner, group and links
  // that the new file was given from after the question.
  [[nodiscard]] bool is_target_as_asked(const struct stat& other) const {
    return is_target(other) && other.st_mode == status.st_mode && other.st_uid == status.st_uid &&
           other.st_gid == status.st_gid && other.st_nlink == status.st_nlink;
  }

  // The name in its folder still leads to the file that was opened.
  [[nodiscard]] bool still_named() const {
    struct stat now {};
    return fstatat(folder.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && is_target(now);
  }

  // Nobody has touched the file since the question: any change to its
  // bytes, mode, owner, links, access list or extended attributes moves its
  // change time, and the rename would undo it, the copy over it mix with it.
  [[nodiscard]] bool unchanged() const {
    struct stat now {};
    return fstat(probe.get(), &now) == 0 && is_target_as_asked(now) &&
           now.st_ctim.tv_sec == status.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == status.st_ctim.tv_nsec;
  }

  // The name as the command line gave it still leads, through whatever
  // links, to the file that was asked about.
  [[nodiscard]] bool leads_to_target() const { return leads_to(status); }

  // The name as the command line gave it leads, through whatever links, to
  // the file `file` describes.
  [[nodiscard]] bool leads_to(const struct stat& file) const {
    const descriptor again(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat now {};
    return again && fstat(again.get(), &now) == 0 && now.st_dev == file.st_dev &&
           now.st_ino == file.st_ino;
  }

  // What the opened file is now: asked again after the question, which may
  // have waited for any length of time.
  std::error_code look_at_file() {
    if (fstat(probe.get(), &status) != 0) {
      facts.open_error = last_error();
      return facts.open_error;
    }
    const mode_t type = status.st_mode & S_IFMT;
    facts.kind = type == S_IFREG   ? target_kind::regular
                 : type == S_IFDIR ? target_kind::directory
                                   : target_kind::stream;
    facts.links = status.st_nlink;
    // A socket cannot be opened for writing at all; an append-only or
    // immutable file cannot be replaced or rewritten.
    facts.writable = type != S_IFSOCK && access(by_descriptor(probe.get()).c_str(), W_OK) == 0 &&
                     !has_attribute(probe.get(), STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
    if (facts.kind == target_kind::regular) find_real_name();
    return {};
  }

  // The folder and name the file really has, from the kernel's link to it.
  // A file deleted or moved out of reach is still written through that link.
  void find_real_name() {
    const auto real = real_name_of(by_descriptor(probe.get()));
    if (!real) {
      facts.locate_error = last_error();
      facts.named = false;
      return;
    }
    const std::filesystem::path real_path(*real);
    folder.reset(::open(real_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) facts.locate_error = last_error();
    base = real_path.filename();
    facts.named = folder && still_named();
    facts.folder_append_only = folder && has_attribute(folder.get(), STATX_ATTR_APPEND);
  }

  // After the question, which may have waited for any length of time: what
  // the file is now, and whether the name still leads to it.
  void look_again() {
    facts = {};
    look_at_file();
    facts.asked_about = leads_to_target();
  }

  // Ready for the bytes by the method chosen.
  target_step get_ready() {
    if (const auto ended = ended_before_writing(method)) return *ended;
    if (method == target_method::in_place)
      return !stage && make_unnamed_file(stage) ? target_step::failed : target_step::done;
    if (method == target_method::direct) {
      output.reset(::open(by_descriptor(probe.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (!output) return target_step::refused;
      terminal = console::opened_terminal::of(output.get());
    }
    return target_step::done;
  }

  // The new file takes the target's owner and group, its access list and
  // extended attributes, or it cannot take the target's place.
  std::error_code keep_owner_and_attributes() {
    if (const auto failed = keep_owner(); failed || !facts.owner_kept) return failed;
    return keep_attributes();
  }

  std::error_code keep_owner() {
    const int fd = temporary.fd();
    // What the new file got may differ from the user's own ids too: a
    // set-group-ID folder gives its group.
    struct stat made {};
    if (fstat(fd, &made) != 0) return last_error();
    if ((made.st_uid != status.st_uid || made.st_gid != status.st_gid) &&
        fchown(fd, status.st_uid, status.st_gid) != 0) {
      if (!cannot_be_kept(errno)) return last_error();
      facts.owner_kept = false;
    }
    return {};
  }

  // An attribute the file system will not set on the new file (errno in
  // `error`) sends the target to be written in place; any other failure is
  // a failure.
  std::error_code not_kept(int error) {
    if (!cannot_be_kept(error)) return {error, std::generic_category()};
    facts.attributes_kept = false;
    return {};
  }

  std::error_code keep_attributes() {
    const int fd = temporary.fd();
    // A folder's default access list gives the new file entries that the
    // target did not have; the target's own list, if any, replaces them below.
    if (fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP)
      return not_kept(errno);
    const std::string target = by_descriptor(probe.get());
    std::vector<char> names(1024);
    ssize_t size = 0;
    while ((size = listxattr(target.c_str(), names.data(), names.size())) < 0 && errno == ERANGE)
      names.resize(names.size() * 4);
    if (size < 0) return errno == ENOTSUP ? std::error_code{} : last_error();
    std::vector<char> value(1024);
    for (std::size_t at = 0; at < static_cast<std::size_t>(size) && facts.attributes_kept;) {
      const char* name = names.data() + at;
      at += std::strlen(name) + 1;
      // The kernel drops file capabilities on any write; an empty output
      // would otherwise keep them.
      if (std::strcmp(name, "security.capability") == 0) continue;
      ssize_t length = 0;
      while ((length = getxattr(target.c_str(), name, value.data(), value.size())) < 0 &&
             errno == ERANGE)
        value.resize(value.size() * 4);
      if (length < 0) return last_error();
      if (fsetxattr(fd, name, value.data(), static_cast<std::size_t>(length), 0) != 0)
        if (const auto failed = not_kept(errno)) return failed;
    }
    return {};
  }

  // The folder a new target's name says it goes in.
  [[nodiscard]] std::filesystem::path named_folder() const {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  }

  // The folder that name says is still the one the new file goes into: it
  // was not moved away, nor another put in its place.
  [[nodiscard]] target_step folder_still_named() const {
    struct stat named {};
    struct stat opened {};
    if (fstat(folder.get(), &opened) != 0) return target_step::failed;
    if (stat(named_folder().c_str(), &named) != 0)
      return errno == ENOENT || errno == ENOTDIR ? target_step::changed : target_step::failed;
    return named.st_dev == opened.st_dev && named.st_ino == opened.st_ino ? target_step::done
                                                                          : target_step::changed;
  }

  // Where a new target's file is made: the folder its name says.
  void find_folder_of_new_name() {
    folder.reset(::open(named_folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    base = path.filename();
    if (!folder) {
      facts.make_error = last_error();
    } else if (base.empty() || base == "." || base == "..") {
      facts.make_error = std::make_error_code(std::errc::no_such_file_or_directory);
    } else {
      facts.folder_append_only = has_attribute(folder.get(), STATX_ATTR_APPEND);
    }
  }

  // The new file beside the target, with what it must keep; where it cannot
  // take the target's place, it holds the staged output instead, with no
  // name to leave behind.
  void make_new_file(bool absent) {
    facts.make_error = temporary.make(folder.get(), base);
    if (!facts.make_error && !absent) facts.make_error = keep_owner_and_attributes();
    method = choose_target_method(facts);
    if (method == target_method::in_place && temporary.fd() >= 0) {
      stage = std::move(temporary.handle());
      if (!temporary.forget(true)) method = target_method::fail;
    }
  }

  // Beside the target where the folder allows it, else where temporary
  // files go.
  // `where` receives the folder; `keep_name` as for make_unnamed.
  std::error_code make_unnamed_file(descriptor& file, std::string* where = nullptr,
                                    std::string* keep_name = nullptr) const {
    if (facts.named && folder) {
      const std::string beside = by_descriptor(folder.get());
      const auto made = make_unnamed(beside.c_str(), file, keep_name);
      if (!made && where != nullptr) *where = real_name_of(beside).value_or(beside);
      if (!made) return made;
      if (made != std::errc::permission_denied && made != std::errc::operation_not_permitted &&
          made != std::errc::read_only_file_system)
        return made;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string elsewhere = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "";
    if (!elsewhere.empty() && !make_unnamed(elsewhere.c_str(), file, keep_name)) {
      if (where != nullptr) *where = elsewhere;
      return {};
    }
    if (where != nullptr) *where = "/tmp";
    return make_unnamed("/tmp", file, keep_name);
  }

  // The target's old bytes, in a file of their own while the copy over the
  // target runs: without a name, or, where the file system cannot make such
  // a file, under `name`, which goes when the copy is done.
  struct old_copy {
    descriptor file;
    off_t size = 0;
    std::string folder;
    std::string name;
  };

  [[nodiscard]] std::error_code keep_old(int target, old_copy& old) const {
    if (const auto failed = make_unnamed_file(old.file, &old.folder, &old.name)) return failed;
    if (const auto failed = copy_whole(target, old.file.get(), old.size)) {
      if (!old.name.empty()) (void)unlink(old.name.c_str());
      return failed;
    }
    return {};
  }

  // Where putting the old bytes back failed too (a full copy-on-write file
  // system, a disk that fails every write), they are the only copy left:
  // the file that holds them gets a name in its folder instead of going.
  // A file made by name keeps that name where a second one cannot be given.
  void keep_old_bytes(const old_copy& old) {
    const std::string from = old.name.empty() ? by_descriptor(old.file.get()) : old.name;
    unique_letters letters;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name = old.folder + "/" + temporary_name(base) + "-old-" + letters.next();
      if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (!old.name.empty()) (void)unlink(old.name.c_str());
        old_bytes = name;
        return;
      }
      if (errno != EEXIST) break;
    }
    if (!old.name.empty()) old_bytes = old.folder + old.name.substr(old.name.rfind('/'));
  }

  // The kernel takes set-user-ID and set-group-ID away from a file that its
  // owner writes; the owner may put them back. Another user may not (EPERM),
  // and the file then stays as the kernel left it. Only those bits go back,
  // and only where the rest is as it was: a mode or owner that someone
  // changed during the copy is theirs.
  [[nodiscard]] std::error_code restore_mode(int fd) const {
    struct stat now {};
    if (fstat(fd, &now) != 0) return last_error();
    const mode_t wanted = status.st_mode & 07777U;
    const mode_t found = now.st_mode & 07777U;
    constexpr mode_t set_id = S_ISUID | S_ISGID;
    const bool only_set_id_taken = (found & ~set_id) == (wanted & ~set_id) &&
                                   (found & set_id & ~wanted) == 0 && now.st_uid == status.st_uid &&
                                   now.st_gid == status.st_gid;
    if (found == wanted || !only_set_id_taken) return {};
    if (fchmod(fd, wanted) != 0 && errno != EPERM) return last_error();
    return {};
  }

  // The old bytes kept in `old` over the target again, after a copy that
  // failed halfway: as much as the disk still allows.
  // False when that failed too.
  [[nodiscard]] bool put_back(int old, off_t old_size, int target) const {
    off_t ignored = 0;
    return !copy_whole(old, target, ignored) && ftruncate(target, old_size) == 0 &&
           !restore_mode(target) && fsync(target) == 0;
  }

  // The staged output over the target, without stopping halfway for an
  // ending signal (nor while its old bytes are kept, which may have a name
  // meanwhile), then on the disk. The target's old bytes are kept first
  // in a file of their own and put back if the copy fails halfway, so that
  // the target is the old file or the new one; where they cannot be kept
  // (no room), the target is not touched. A file the user may write but
  // not read cannot give them, and is copied over without.
  std::error_code copy_over_target(int from) {
    const std::string self = by_descriptor(probe.get());
    descriptor target(::open(self.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    const bool readable = static_cast<bool>(target);
    if (!readable && errno == EACCES)
      target.reset(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!target) return last_error();
    held.emplace();
    const auto failed = copy_keeping_old(from, target.get(), readable);
    // Old bytes kept under a name are told of before a signal may end the
    // run: the signals wait until the object goes.
    if (!old_bytes) held.reset();
    // The target is closed without a look at the result: once flushed, the
    // bytes are on the disk whatever closing says.
    return failed;
  }

  // It writes the target, through descriptors the object holds: not const.
  // NOLINTNEXTLINE(readability-make-member-function-const)
  std::error_code copy_keeping_old(int from, int target, bool readable) {
    old_copy old;
    if (readable) {
      if (const auto failed = keep_old(target, old)) return failed;
    }
    off_t size = 0;
    auto failed = copy_whole(from, target, size);
    if (!failed && (ftruncate(target, size) != 0 || restore_mode(target) || fsync(target) != 0))
      failed = last_error();
    if (failed && old.file && !put_back(old.file.get(), old.size, target))
      keep_old_bytes(old);
    else if (!old.name.empty())
      (void)unlink(old.name.c_str());
    return failed;
  }

  target_step commit_in_place(int from) {
    if (!leads_to_target() || !unchanged()) return target_step::changed;
    return copy_over_target(from) ? target_step::failed : target_step::done;
  }

  target_step commit_rename() {
    const int fd = temporary.fd();
    if (fchmod(fd, permissions) != 0 || fsync(fd) != 0) return target_step::failed;
    if (!facts.absent()) return rename_over_target(fd);
    return put_new(fd);
  }

  // Nothing stood under the name: nothing that appears there meanwhile is
  // replaced. Where the folder was moved away meanwhile, the file it got
  // goes again: the name as given would not lead to it.
  target_step put_new(int fd) {
    if (const auto there = folder_still_named(); there != target_step::done) return there;
    if (const auto failed = temporary.put_as_new(base))
      return failed == std::errc::file_exists ? target_step::changed : target_step::failed;
    if (const auto there = folder_still_named(); there != target_step::done) {
      struct stat made {};
      struct stat named {};
      if (fstat(fd, &made) == 0 && fstatat(folder.get(), base.c_str(), &named, 0) == 0 &&
          named.st_dev == made.st_dev && named.st_ino == made.st_ino)
        (void)unlinkat(folder.get(), base.c_str(), 0);
      return there;
    }
    return folder_flushed();
  }

  // The new file and the target swap names in one step, and what was taken
  // away is then looked at: only the file asked about, as it was asked
  // about, stays replaced. A file system without the swap renames over the
  // target after the last look.
  target_step rename_over_target(int fd) {
    if (!temporary.named() && temporary.name_it()) return target_step::failed;
    if (!leads_to_target() || !still_named() || !unchanged()) return target_step::changed;
    int error = 0;
    {
      // Until the outcome is known, the temporary name may hold what stood
      // under the target's: no ending signal may remove it.
      const console::ending_signals_held swapping;
      if (renameat2(folder.get(), temporary.name().c_str(), folder.get(), base.c_str(),
                    RENAME_EXCHANGE) == 0)
        return after_exchange(fd);
      error = errno;
    }
    if (error == EINVAL &&
        renameat(folder.get(), temporary.name().c_str(), folder.get(), base.c_str()) != 0)
      error = errno;
    else if (error == EINVAL)
      error = 0;
    if (error != 0) return after_failed_swap(fd, error);
    temporary.forget(false);
    return folder_flushed();
  }

  // The system would not swap the files: a file mounted over the name is
  // written in place, any other error leaves the target as it was.
  target_step after_failed_swap(int fd, int error) {
    facts.swapped = error == EBUSY || error == EXDEV ? swap_outcome::refused : swap_outcome::failed;
    if (choose_target_method(facts) != target_method::in_place) return target_step::failed;
    const target_step copied = commit_in_place(fd);
    // The target holds the new bytes: a name left behind does not undo that.
    temporary.forget(true);
    return copied;
  }

  // The temporary name holds what stood under the target's: the file asked
  // about goes with it; anything else, or a name that no longer leads to
  // the new file (its folder moved meanwhile), is swapped back.
  target_step after_exchange(int fd) {
    struct stat taken {};
    struct stat made {};
    const bool looked =
        fstatat(folder.get(), temporary.name().c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
        fstat(fd, &made) == 0;
    if (looked && is_target_as_asked(taken) && leads_to(made)) {
      // The old target's last name: a failure to remove it leaves it
      // hidden beside the new one, which is the target all the same.
      temporary.forget(true);
      return folder_flushed();
    }
    if (renameat2(folder.get(), temporary.name().c_str(), folder.get(), base.c_str(),
                  RENAME_EXCHANGE) != 0) {
      // What stood under the name keeps the temporary one, and is told.
      const std::string beside = by_descriptor(folder.get());
      old_bytes = real_name_of(beside).value_or(beside) + "/" + temporary.name();
      temporary.forget(false);
      return target_step::failed;
    }
    temporary.forget(true);
    return looked ? target_step::changed : target_step::failed;
  }

  // The new name on the disk too. A folder the user may not read cannot be
  // opened to be flushed; the new name stands all the same.
  [[nodiscard]] target_step folder_flushed() const {
    const descriptor synced(openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return !synced || flushed(synced.get()) ? target_step::done : target_step::failed;
  }
};

target_file::target_file() : state_(std::make_unique<state>()) {}

target_file::~target_file() = default;

target_state target_file::inspect(const std::filesystem::path& target) {
  auto& s = *state_;
  s.path = target;
  s.probe.reset(::open(target.c_str(), O_PATH | O_CLOEXEC));
  if (!s.probe) {
    s.facts.open_error = last_error();
    struct stat link {};
    s.facts.dangling_link = errno == ENOENT && lstat(target.c_str(), &link) == 0;
  } else {
    s.look_at_file();
  }
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.open_error ? target_state::absent : target_state::exists;
}

target_step target_file::open(unsigned permissions) {
  auto& s = *state_;
  s.size_limit.emplace();
  const bool absent = s.facts.absent();
  if (absent) {
    s.permissions = static_cast<mode_t>(permissions & 0777U & ~current_umask());
    s.find_folder_of_new_name();
  } else {
    s.look_again();
    s.permissions = s.status.st_mode & 07777U;
  }
  s.method = choose_target_method(s.facts);
  if (s.method == target_method::rename) s.make_new_file(absent);
  return s.get_ready();
}

bool target_file::write(std::span<const char> block) {
  const auto& s = *state_;
  return s.terminal ? s.terminal->show(block) : write_all(s.receiver(), block);
}

target_step target_file::commit() {
  auto& s = *state_;
  target_step step = target_step::failed;
  switch (s.method) {
    case target_method::direct:
      step = flushed(s.output.get()) && s.output.close() ? target_step::done : target_step::failed;
      break;
    case target_method::in_place:
      step = s.commit_in_place(s.stage.get());
      break;
    case target_method::rename:
      step = s.commit_rename();
      break;
    default:
      break;
  }
  return step;
}

std::optional<std::string> target_file::old_bytes_kept() const { return state_->old_bytes; }

bool target_file::on_terminal() const { return state_->terminal.has_value(); }

}  // namespace file_cipher
