// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/in_place.hpp"

#include <memory>

#include "file_cipher/pipeline.hpp"

namespace file_cipher {
namespace {

// Copies the whole of `from` onto the start of `to` through `buffer`; gives
// its length.
result<std::uint64_t> copy_whole(file_at& from, file_at& to, std::span<char> buffer) {
  std::uint64_t size = 0;
  for (;;) {
    const auto got = from.read_at(size, buffer);
    if (!got) return got.error();
    if (*got == 0) return size;
    if (const auto written = to.write_at(size, buffer.first(*got)); !written)
      return written.error();
    size += *got;
  }
}

// `from` whole over `target`, cut to its length, as the system left it
// before, and on the disk.
result<> copy_over(file_at& from, file_at& target, std::span<char> buffer,
                   const std::function<result<>(file_at&)>& after_write) {
  const auto size = copy_whole(from, target, buffer);
  if (!size) return size.error();
  if (auto cut = target.truncate(*size); !cut) return cut;
  if (auto after = after_write(target); !after) return after;
  return target.flush();
}

// The target's bytes into the journal, with room for all of them reserved
// first (a disk too full for them says so before any is copied), then on
// the disk with the journal's name.
result<> keep_old_bytes(file_at& target, journal& old, std::span<char> buffer) {
  if (auto made = old.make(); !made) return made;
  const auto size = target.size();
  if (!size) return size.error();
  if (auto room = old.file().reserve(*size); !room) return room;
  if (const auto copied = copy_whole(target, old.file(), buffer); !copied) return copied.error();
  return old.flush();
}

}  // namespace

result<> copy_in_place(file_at& from, file_at& target, journal* old,
                       const std::function<result<>(file_at&)>& after_write) {
  // Memory that runs out does so here, before anything is touched.
  const auto buffer = std::make_unique<char[]>(block_size);
  const std::span<char> block(buffer.get(), block_size);
  if (old != nullptr) {
    if (auto kept = keep_old_bytes(target, *old, block); !kept) {
      old->discard(left_file::holding::own_file);
      return kept;
    }
  }
  auto copied = copy_over(from, target, block, after_write);
  // After a copy that failed halfway: the old bytes over the target again,
  // as much as the disk still allows, or, where that fails too, kept.
  if (!copied && old != nullptr && !copy_over(old->file(), target, block, after_write)) {
    old->keep(left_file::holding::old_bytes);
    return copied;
  }
  if (old != nullptr) old->discard(left_file::holding::old_bytes);
  return copied;
}

}  // namespace file_cipher
