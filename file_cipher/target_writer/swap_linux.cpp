// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/swap_linux.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "console/signals.hpp"

namespace file_cipher {
namespace {

// Whether `name` in `folder` holds `file`; true also where that cannot be
// told (an I/O error), as long as nothing else is seen there.
bool may_hold(int folder, const std::string& name, const struct stat& file) {
  struct stat now {};
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
  return same_file(now, file);
}

// Something else than the file asked about was swapped away, or the name
// as given no longer leads to the new file (its folder moved meanwhile).
// `looked` says whether the look could be made at all.
result<> swap_back(const standing& target, own_file& file, const struct stat& made, bool looked) {
  const int folder = target.folder();
  if (!may_hold(folder, target.base(), made)) {
    // The target's name holds another party's file now, or nothing: that
    // stays, and so does what the swap took away.
    file.keep(left_file::holding::old_bytes);
    return writer_error::changed;
  }
  if (renameat2(folder, file.name().c_str(), folder, target.base().c_str(), RENAME_EXCHANGE) != 0) {
    // Not the error of a swap that changed nothing: the new file is the
    // target's now, and the old one is told.
    file.keep(left_file::holding::old_bytes);
    return std::errc::io_error;
  }
  // The temporary name holds the new file again, unless a file landed under
  // the target's name in the instant before the swap back.
  if (const auto removed = file.remove(); !removed)
    file.keep(removed.error() == std::errc::file_exists ? left_file::holding::another
                                                        : left_file::holding::own_file);
  return looked ? result<>(writer_error::changed) : result<>(std::errc::io_error);
}

// The temporary name holds what stood under the target's: the file asked
// about goes with it, anything else is swapped back. `made` is the new file.
result<> after_exchange(const standing& target, own_file& file, const struct stat& made) {
  const int folder = target.folder();
  struct stat taken {};
  const bool looked = fstatat(folder, file.name().c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0;
  const auto leads = target.leads_to(made);
  if (!looked || !leads || !*leads || !target.is_target_as_asked(taken))
    return swap_back(target, file, made, looked && leads);
  // The old target's last name goes; where it cannot, it stays and is told.
  if (unlinkat(folder, file.name().c_str(), 0) != 0)
    file.keep(left_file::holding::old_bytes);
  else
    file.forget_name();
  return flush_folder(folder);
}

}  // namespace

result<> put_new(const standing& target, own_file& file) {
  if (auto there = target.folder_still_named(); !there) return there;
  if (const auto taken = file.take_name(target.base()); !taken)
    return taken.error() == std::errc::file_exists ? result<>(writer_error::changed) : taken;
  // The folder moved away meanwhile: the file it got goes again, as the
  // name as given would not lead to it.
  if (auto there = target.folder_still_named(); !there) {
    const auto removed = remove_if_same(target.folder(), target.base(), file.fd());
    if (!removed && removed.error() != std::errc::file_exists &&
        removed.error() != std::errc::no_such_file_or_directory)
      file.tell(left_file::holding::own_file, target.base());
    return there;
  }
  return flush_folder(target.folder());
}

result<> swap_into_place(const standing& target, own_file& file) {
  if (!file.named())
    if (auto named = file.give_name(); !named) return named;
  // What the new file is, to be found again after the swap.
  struct stat made {};
  if (fstat(file.fd(), &made) != 0) return last_error();
  if (auto looked = target.last_look(true); !looked) return looked;
  const int folder = target.folder();
  int error = 0;
  {
    // Until the outcome is settled, the temporary name may hold what stood
    // under the target's: no ending signal may remove it.
    const console::ending_signals_held swapping;
    if (renameat2(folder, file.name().c_str(), folder, target.base().c_str(), RENAME_EXCHANGE) == 0)
      return after_exchange(target, file, made);
    error = errno;
  }
  if (error == EINVAL) {
    if (renameat(folder, file.name().c_str(), folder, target.base().c_str()) == 0) {
      file.forget_name();
      return flush_folder(folder);
    }
    error = errno;
  }
  // The target's name (or the new file's) went away at the last instant.
  if (error == ENOENT) return writer_error::changed;
  return std::error_code(error, std::generic_category());
}

}  // namespace file_cipher
