// SPDX-License-Identifier: MIT
#include "file_cipher/target/rename_posix.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/signals_posix.hpp"

namespace file_cipher {
namespace {

// The new name on the disk too. A folder the user may not read cannot be
// opened to be flushed; the new name stands all the same. A folder that
// cannot be opened for any other reason is a flush that failed.
target_step folder_flushed(int folder) {
  const descriptor synced(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!synced) return errno == EACCES || errno == EPERM ? target_step::done : target_step::failed;
  return flushed(synced.get()) ? target_step::done : target_step::failed;
}

// The temporary name holds what stood under the target's: the file asked
// about goes with it; anything else, or a name that no longer leads to the
// new file (its folder moved meanwhile), is swapped back.
target_step after_exchange(const standing& target, pending_file& file,
                           std::optional<std::string>& kept) {
  const int folder = target.folder();
  struct stat taken {};
  struct stat made {};
  const bool looked = fstatat(folder, file.name().c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 &&
                      fstat(file.fd(), &made) == 0;
  std::error_code shortage;
  if (looked && target.is_target_as_asked(taken) && target.leads_to(made, shortage)) {
    // The old target's last name: a failure to remove it leaves it hidden
    // beside the new one, which is the target all the same.
    file.forget(true);
    return folder_flushed(folder);
  }
  if (renameat2(folder, file.name().c_str(), folder, target.base().c_str(), RENAME_EXCHANGE) != 0) {
    // What stood under the name keeps the temporary one, and is told.
    const std::string beside = by_descriptor(folder);
    kept = real_name_of(beside).value_or(beside) + "/" + file.name();
    file.forget(false);
    return target_step::failed;
  }
  file.forget(true);
  return looked && !shortage ? target_step::changed : target_step::failed;
}

}  // namespace

target_step put_new(const standing& target, pending_file& file) {
  if (const auto there = target.folder_still_named(); there != target_step::done) return there;
  if (const auto failed = file.put_as_new(target.base()))
    return failed == std::errc::file_exists ? target_step::changed : target_step::failed;
  // The folder moved away meanwhile: the file it got goes again, as the
  // name as given would not lead to it.
  if (const auto there = target.folder_still_named(); there != target_step::done) {
    struct stat made {};
    struct stat named {};
    if (fstat(file.fd(), &made) == 0 &&
        fstatat(target.folder(), target.base().c_str(), &named, 0) == 0 && same_file(named, made))
      (void)unlinkat(target.folder(), target.base().c_str(), 0);
    return there;
  }
  return folder_flushed(target.folder());
}

target_step swap_into_place(const standing& target, pending_file& file, swap_outcome& swapped,
                            std::optional<std::string>& kept) {
  if (!file.named() && file.name_it()) return target_step::failed;
  std::error_code shortage;
  if (!target.leads_to_target(shortage) || !target.still_named() || !target.unchanged())
    return shortage ? target_step::failed : target_step::changed;
  const int folder = target.folder();
  int error = 0;
  {
    // Until the outcome is known, the temporary name may hold what stood
    // under the target's: no ending signal may remove it.
    const console::ending_signals_held swapping;
    if (renameat2(folder, file.name().c_str(), folder, target.base().c_str(), RENAME_EXCHANGE) == 0)
      return after_exchange(target, file, kept);
    error = errno;
  }
  if (error == EINVAL && renameat(folder, file.name().c_str(), folder, target.base().c_str()) != 0)
    error = errno;
  else if (error == EINVAL)
    error = 0;
  // The target's name (or the new file's) went away at the last instant.
  if (error == ENOENT) return target_step::changed;
  if (error != 0) {
    swapped = error == EBUSY || error == EXDEV ? swap_outcome::refused : swap_outcome::failed;
    return target_step::failed;
  }
  file.forget(false);
  return folder_flushed(folder);
}

}  // namespace file_cipher
