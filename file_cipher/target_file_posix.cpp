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

#include "console/charset.hpp"
#include "console/screen.hpp"
#include "console/signals.hpp"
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

// ---- The new file beside the target, removed unless it takes the
// target's name, also when an ending signal cuts the run short.

// Where a signal handler finds it: a folder descriptor and a name, so that
// removing it needs nothing but unlinkat.
int pending_folder = -1;
char pending_name[256];
volatile std::sig_atomic_t pending = 0;

// Only async-signal-safe calls here.
void remove_and_end(int signal_number) {
  if (pending != 0) unlinkat(pending_folder, pending_name, 0);
  console::end_by_default(signal_number);
}

class pending_file {
 public:
  pending_file() = default;
  ~pending_file() { forget(true); }
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  // Makes the file, readable and writable by its owner only, in `folder`.
  std::error_code make(int folder, const std::string& base) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    auto seed = static_cast<unsigned long long>(now.tv_nsec) ^
                (static_cast<unsigned long long>(getpid()) << 32U);
    const std::string prefix = temporary_name(base) + "-";
    guard_.emplace(remove_and_end);
    constexpr int attempts = 100;  // names already taken are tried again with other letters
    for (int attempt = 0; attempt < attempts; ++attempt) {
      std::string candidate = prefix;
      for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        candidate += letters[(seed >> 33U) % (sizeof letters - 1)];
      }
      std::memcpy(pending_name, candidate.c_str(), candidate.size() + 1);
      pending_folder = folder;
      pending = 1;
      const int made =
          openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (made >= 0) {
        fd_.reset(made);
        folder_ = folder;
        name_ = candidate;
        return {};
      }
      pending = 0;
      if (errno != EEXIST) break;
    }
    const auto failed =
        errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
    guard_.reset();
    return failed;
  }

  [[nodiscard]] int fd() const { return fd_.get(); }
  descriptor& handle() { return fd_; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // The file has its final name, or is to go without one: nothing to
  // remove any more. False when its name could not be removed.
  bool forget(bool remove) {
    if (remove && !name_.empty() && unlinkat(folder_, name_.c_str(), 0) != 0) return false;
    pending = 0;
    name_.clear();
    guard_.reset();
    return true;
  }

 private:
  descriptor fd_;
  int folder_ = -1;
  std::string name_;
  std::optional<console::on_ending_signals> guard_;
};

// A file of its own for the staged output, with no name from the start
// where the system allows it, so that nothing of it can be left behind.
std::error_code make_unnamed(const char* folder, descriptor& stage) {
  const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    stage.reset(fd);
    return {};
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_error();
  std::string pattern = std::string(folder) + "/.file_cipher-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named < 0) return last_error();
  stage.reset(named);
  if (unlink(pattern.c_str()) != 0) return last_error();
  return {};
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
  // A terminal as the target, in its character set: it is shown the data
  // as display mode shows it, never a control byte but the line feed.
  std::optional<console::encoding> terminal;
  mode_t permissions = 0;
  std::optional<file_size_limit_reported> size_limit;

  [[nodiscard]] int receiver() const {
    if (output) return output.get();
    if (stage) return stage.get();
    return temporary.fd();
  }

  // The name in its folder still leads to the file that was opened.
  [[nodiscard]] bool still_named() const {
    struct stat now {};
    return fstatat(folder.get(), base.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == status.st_dev && now.st_ino == status.st_ino;
  }

  // What the opened file is now: asked again after the question, which may
  // have waited for any length of time.
  std::error_code look_at_file() {
    if (fstat(probe.get(), &status) != 0) {
      facts.opened = last_error();
      return facts.opened;
    }
    const mode_t type = status.st_mode & S_IFMT;
    facts.kind = type == S_IFREG   ? target_kind::regular
                 : type == S_IFDIR ? target_kind::directory
                                   : target_kind::stream;
    facts.links = status.st_nlink;
    // A socket cannot be opened for writing at all.
    facts.writable = type != S_IFSOCK && access(by_descriptor(probe.get()).c_str(), W_OK) == 0;
    if (facts.kind == target_kind::regular) find_real_name();
    return {};
  }

  void find_real_name() {
    std::string real(4096, '\0');
    const ssize_t length = readlink(by_descriptor(probe.get()).c_str(), real.data(), real.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= real.size()) {
      facts.named = false;
      return;
    }
    real.resize(static_cast<std::size_t>(length));
    const std::filesystem::path real_path(real);
    folder.reset(::open(real_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    base = real_path.filename();
    facts.named = folder && still_named();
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

  // Where a new target's file is made: the folder its name says.
  void find_folder_of_new_name() {
    const auto named_folder =
        path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    folder.reset(::open(named_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    base = path.filename();
    if (!folder) {
      facts.made = last_error();
    } else if (base.empty() || base == "." || base == "..") {
      facts.made = std::make_error_code(std::errc::no_such_file_or_directory);
    }
  }

  // The new file beside the target, with what it must keep; where it cannot
  // take the target's place, it holds the staged output instead, with no
  // name to leave behind.
  void make_new_file(bool absent) {
    facts.made = temporary.make(folder.get(), base);
    if (!facts.made && !absent) facts.made = keep_owner_and_attributes();
    method = choose_target_method(facts);
    if (method == target_method::in_place && temporary.fd() >= 0) {
      stage = std::move(temporary.handle());
      if (!temporary.forget(true)) facts.made = last_error();
    }
  }

  std::error_code make_stage() {
    // Beside the target where the folder allows it, else where temporary
    // files go.
    if (facts.named) {
      const auto made = make_unnamed(by_descriptor(folder.get()).c_str(), stage);
      if (!made) return made;
      if (made != std::errc::permission_denied && made != std::errc::operation_not_permitted &&
          made != std::errc::read_only_file_system)
        return made;
    }
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0' && !make_unnamed(tmpdir, stage)) return {};
    return make_unnamed("/tmp", stage);
  }

  // The staged output over the target, without stopping halfway for an
  // ending signal, then on the disk.
  // Writes the target: not const, whatever the descriptors allow.
  std::error_code copy_stage() {  // NOLINT(readability-make-member-function-const)
    descriptor target(::open(by_descriptor(probe.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!target) return last_error();
    const console::ending_signals_held held;
    const auto buffer = std::make_unique_for_overwrite<char[]>(block_size);
    off_t done = 0;
    for (;;) {
      const ssize_t size = pread(stage.get(), buffer.get(), block_size, done);
      if (size < 0 && errno == EINTR) continue;
      if (size < 0) return last_error();
      if (size == 0) break;
      // Written over the old bytes, and cut to length after: a full disk
      // then hurts only where the new output is longer.
      for (ssize_t put = 0; put < size;) {
        const ssize_t written = pwrite(target.get(), buffer.get() + put,
                                       static_cast<std::size_t>(size - put), done + put);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        put += written;
      }
      done += size;
    }
    if (ftruncate(target.get(), done) != 0 || fsync(target.get()) != 0 || !target.close())
      return last_error();
    return {};
  }
};

target_file::target_file() : state_(std::make_unique<state>()) {}

target_file::~target_file() = default;

target_state target_file::inspect(const std::filesystem::path& target) {
  auto& s = *state_;
  s.path = target;
  s.probe.reset(::open(target.c_str(), O_PATH | O_CLOEXEC));
  if (!s.probe) {
    s.facts.opened = cause_ = last_error();
    struct stat link {};
    s.facts.dangling_link = errno == ENOENT && lstat(target.c_str(), &link) == 0;
  } else {
    cause_ = s.look_at_file();
  }
  if (choose_target_method(s.facts) == target_method::refuse) return target_state::refused;
  return s.facts.opened ? target_state::absent : target_state::exists;
}

target_opened target_file::open(unsigned permissions) {
  auto& s = *state_;
  s.size_limit.emplace();
  const bool absent = static_cast<bool>(s.facts.opened);
  if (!absent) {
    cause_ = s.look_at_file();
    if (cause_ || choose_target_method(s.facts) == target_method::refuse)
      return target_opened::refused;
  }
  s.permissions = absent ? static_cast<mode_t>(permissions & 0777U & ~current_umask())
                         : s.status.st_mode & 07777U;
  if (absent) s.find_folder_of_new_name();
  s.method = choose_target_method(s.facts);
  if (s.method == target_method::rename) s.make_new_file(absent);
  cause_ = s.facts.made;

  switch (s.method) {
    case target_method::refuse:
      return target_opened::refused;
    case target_method::fail:
      return target_opened::failed;
    case target_method::rename:
      return target_opened::ready;
    case target_method::in_place:
      if (!s.stage) cause_ = s.make_stage();
      return cause_ ? target_opened::failed : target_opened::ready;
    case target_method::direct:
      s.output.reset(::open(by_descriptor(s.probe.get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (s.output) {
        s.terminal = console::terminal_charset(s.output.get());
        return target_opened::ready;
      }
      cause_ = last_error();
      return target_opened::refused;
  }
  return target_opened::failed;
}

bool target_file::write(std::span<const char> block) {
  const auto& s = *state_;
  if (s.terminal) {
    const std::string shown = console::shown({block.data(), block.size()}, console::encoding::cp852,
                                             *s.terminal, console::role::data);
    if (write_all(s.output.get(), shown)) return true;
  } else if (write_all(s.receiver(), block)) {
    return true;
  }
  cause_ = last_error();
  return false;
}

bool target_file::commit() {
  auto& s = *state_;
  switch (s.method) {
    case target_method::direct:
      if (!s.output.close()) cause_ = last_error();
      return !cause_;
    case target_method::in_place:
      cause_ = s.copy_stage();
      return !cause_;
    case target_method::rename:
      break;
    default:
      return false;
  }

  const int fd = s.temporary.fd();
  if (fchmod(fd, s.permissions) != 0 || fsync(fd) != 0 || !s.temporary.handle().close()) {
    cause_ = last_error();
    return false;
  }
  const char* from = s.temporary.name().c_str();
  const int folder = s.folder.get();
  bool renamed = false;
  if (s.facts.opened) {
    // Nothing stood under the name: nothing that appears there meanwhile is
    // replaced.
    renamed = renameat2(folder, from, folder, s.base.c_str(), RENAME_NOREPLACE) == 0;
    if (!renamed && errno == EINVAL) renamed = renameat(folder, from, folder, s.base.c_str()) == 0;
  } else if (s.still_named()) {
    renamed = renameat(folder, from, folder, s.base.c_str()) == 0;
    if (!renamed && (errno == EBUSY || errno == EXDEV)) {
      // A file mounted over the name (as containers mount /etc/hosts)
      // cannot be renamed over: the finished output is copied onto it.
      s.stage.reset(openat(folder, from, O_RDONLY | O_CLOEXEC));
      cause_ = s.stage ? s.copy_stage() : last_error();
      return !cause_ && s.temporary.forget(true);
    }
  } else {
    errno = ESTALE;
  }
  if (!renamed) {
    cause_ = last_error();
    return false;
  }
  s.temporary.forget(false);
  // Some file systems cannot sync a folder; the rename stands all the same.
  const descriptor synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced) (void)fsync(synced.get());
  return true;
}

}  // namespace file_cipher
