// SPDX-License-Identifier: MIT
#include "file_cipher/target/own_files_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "file_cipher/target/policy.hpp"

namespace file_cipher {
namespace {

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

// A file of its own in `folder`, with no name from the start where the
// system allows it (see make_own_file).
std::error_code make_unnamed(const char* folder, descriptor& file, std::string* keep_name) {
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

}  // namespace

unique_letters::unique_letters() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  seed_ = static_cast<unsigned long long>(now.tv_nsec) ^
          (static_cast<unsigned long long>(getpid()) << 32U);
}

std::string unique_letters::next() {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string chosen;
  for (int i = 0; i < 6; ++i) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    chosen += letters[(seed_ >> 33U) % (sizeof letters - 1)];
  }
  return chosen;
}

std::error_code pending_file::make(int folder, const std::string& base) {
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

std::error_code pending_file::name_it() {
  const std::string self = by_descriptor(fd_.get());
  return take_name([&](const char* name) {
    return linkat(AT_FDCWD, self.c_str(), folder_, name, AT_SYMLINK_FOLLOW) == 0;
  });
}

std::error_code pending_file::put_as_new(const std::string& target) {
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

bool pending_file::forget(bool remove) {
  const bool removed = !remove || name_.empty() || unlinkat(folder_, name_.c_str(), 0) == 0;
  pending = 0;
  name_.clear();
  guard_.reset();
  return removed;
}

// Gives the file a name beside the target that nobody else has, tried
// again with other letters while the name is taken. `create` makes the
// file under the name it is given, or fails and says why in errno.
template <typename Create>
std::error_code pending_file::take_name(Create create) {
  unique_letters letters;
  const std::string prefix = temporary_name(base_) + "-";
  if (!guard_) guard_.emplace(remove_and_end);
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (create_and_mark(create, prefix + letters.next())) return {};
    if (errno != EEXIST) break;
  }
  const auto failed = errno == EEXIST ? std::make_error_code(std::errc::file_exists) : last_error();
  guard_.reset();
  return failed;
}

// The handler may remove the name only once this run has made it, and
// must know of it as soon as it exists: the ending signals wait meanwhile.
// Nothing is allocated between the two, so that the name is never made
// without being known (memory that runs out throws).
template <typename Create>
bool pending_file::create_and_mark(Create& create, std::string candidate) {
  const console::ending_signals_held held;
  if (!create(candidate.c_str())) return false;
  std::memcpy(pending_name, candidate.c_str(), candidate.size() + 1);
  pending_folder = folder_;
  pending = 1;
  name_ = std::move(candidate);
  return true;
}

std::error_code make_own_file(int folder, descriptor& file, std::string* where,
                              std::string* keep_name) {
  if (folder >= 0) {
    const std::string beside = by_descriptor(folder);
    if (where != nullptr) *where = real_name_of(beside).value_or(beside);
    const auto made = make_unnamed(beside.c_str(), file, keep_name);
    if (!made) return made;
    if (made != std::errc::permission_denied && made != std::errc::operation_not_permitted &&
        made != std::errc::read_only_file_system)
      return made;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string elsewhere = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "";
  if (!elsewhere.empty()) {
    if (where != nullptr) *where = elsewhere;
    if (!make_unnamed(elsewhere.c_str(), file, keep_name)) return {};
  }
  if (where != nullptr) *where = "/tmp";
  return make_unnamed("/tmp", file, keep_name);
}

}  // namespace file_cipher
