// SPDX-License-Identifier: MIT
#include "file_cipher/target/in_place.hpp"

#include <memory>
#include <new>

#include "file_cipher/pipeline.hpp"

namespace file_cipher {
namespace {

// Copies the whole of `from` onto the start of `to`; `size` receives its
// length. Memory that runs out is an error like a failed write, so that the
// copy over a target puts its old bytes back and removes a name it made.
std::error_code copy_whole(file_at& from, file_at& to, std::uint64_t& size) {
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_size]);
  if (!buffer) return std::make_error_code(std::errc::not_enough_memory);
  size = 0;
  for (;;) {
    std::size_t got = 0;
    if (const auto failed = from.read_at(size, {buffer.get(), block_size}, got)) return failed;
    if (got == 0) return {};
    if (const auto failed = to.write_at(size, {buffer.get(), got})) return failed;
    size += got;
  }
}

// `from` whole over `target`, cut to its length, as the system left it
// before, and on the disk.
std::error_code copy_over(file_at& from, file_at& target, in_place_platform& platform) {
  std::uint64_t size = 0;
  if (const auto failed = copy_whole(from, target, size)) return failed;
  if (const auto failed = target.truncate(size)) return failed;
  if (const auto failed = platform.after_write(target)) return failed;
  return target.flush();
}

// The target's bytes into the rollback file `old`, with room for all of
// them reserved first: a disk too full for them says so before any is copied.
std::error_code keep_old_bytes(file_at& target, file_at& old) {
  std::uint64_t size = 0;
  if (const auto failed = target.size(size)) return failed;
  if (const auto failed = old.reserve(size)) return failed;
  return copy_whole(target, old, size);
}

}  // namespace

in_place_outcome copy_in_place(file_at& from, file_at& target, bool readable,
                               in_place_platform& platform) {
  std::unique_ptr<file_at> old;
  if (readable) {
    if (const auto failed = platform.make_rollback(old)) return {failed, std::nullopt};
    if (const auto failed = keep_old_bytes(target, *old)) {
      old.reset();
      platform.drop_rollback();
      return {failed, std::nullopt};
    }
  }
  in_place_outcome outcome{copy_over(from, target, platform), std::nullopt};
  // After a copy that failed halfway: the old bytes over the target again,
  // as much as the disk still allows, or, where that fails too, kept.
  if (outcome.error && old && copy_over(*old, target, platform)) {
    outcome.old_bytes = platform.keep_rollback();
    return outcome;
  }
  old.reset();
  platform.drop_rollback();
  return outcome;
}

}  // namespace file_cipher
