// SPDX-License-Identifier: MIT
#include "file_cipher/target_writer/policy.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace file_cipher {

namespace {

bool is(const std::error_code& error, std::errc which) { return error == which; }

// The folder was closed to the user, the file is in no folder any more, or
// its full name is longer than the system can give: the file can still be
// written through what was opened.
bool out_of_reach(const std::error_code& error) {
  return is(error, std::errc::permission_denied) || is(error, std::errc::operation_not_permitted) ||
         is(error, std::errc::no_such_file_or_directory) || is(error, std::errc::not_a_directory) ||
         is(error, std::errc::filename_too_long);
}

// The user may not make a file in the folder, or nobody may: it is on a
// read-only mount (a file mounted over the target's name from elsewhere
// can still be written).
bool folder_closed(const target_facts& facts) {
  return is(facts.make_error, std::errc::permission_denied) ||
         is(facts.make_error, std::errc::operation_not_permitted) ||
         is(facts.make_error, std::errc::read_only_file_system);
}

// Nothing stands under the name: a new file is made there, or nothing is.
target_method choose_for_new_file(const target_facts& facts) {
  // A new file that cannot be made where the name says (no such folder, no
  // permission) cannot be written at all.
  const bool no_place = folder_closed(facts) ||
                        is(facts.make_error, std::errc::no_such_file_or_directory) ||
                        is(facts.make_error, std::errc::not_a_directory);
  if (no_place) return target_method::refuse;
  return facts.make_error ? target_method::fail : target_method::rename;
}

// A plain file to replace. Only a folder where the user may not make a file
// sends it to be written in place; every other failure to make the new file
// is a failure, with the target untouched.
target_method choose_for_plain_file(const target_facts& facts) {
  if (facts.locate_error && !out_of_reach(facts.locate_error)) return target_method::fail;
  if (facts.make_error && !folder_closed(facts)) return target_method::fail;
  if (facts.swapped == swap_outcome::left_halfway) return target_method::move_new;
  if (facts.swapped == swap_outcome::failed) return target_method::fail;
  // Where the system cannot swap the files (a file mounted over the name, as
  // containers mount /etc/hosts), the finished output is copied onto it.
  // Where a rename would change what the target is (another name would keep
  // the old bytes, the new file would lose the target's owner, group or
  // permissions), or cannot happen at all, it is written in place too.
  if (folder_closed(facts) || facts.swapped == swap_outcome::refused || facts.folder_append_only ||
      facts.links > 1 || facts.through_magic_link || !facts.named || !facts.owner_kept ||
      !facts.attributes_kept)
    return target_method::in_place;
  return target_method::rename;
}

}  // namespace

target_method choose_target_method(const target_facts& facts) {
  // A name the system refuses to follow (a loop, a link another user
  // planted in a shared folder), or a link that leads nowhere, is never
  // written through.
  if ((facts.open_error && !facts.absent()) || facts.dangling_link) return target_method::refuse;
  if (!facts.asked_about) return target_method::changed;
  if (facts.kind == target_kind::directory || !facts.writable) return target_method::refuse;
  if (facts.kind == target_kind::stream) return target_method::direct;
  return facts.absent() ? choose_for_new_file(facts) : choose_for_plain_file(facts);
}

result<> goes_on_to_write(target_method method) {
  switch (method) {
    case target_method::rename:
    case target_method::in_place:
    case target_method::direct:
      return {};
    case target_method::refuse:
      return writer_error::refused;
    case target_method::changed:
      return writer_error::changed;
    case target_method::fail:
    case target_method::move_new:
      break;
  }
  return std::errc::io_error;
}

std::string temporary_name(const std::string& base) {
  std::string name = ".";
  name += short_name(base);
  name += ".file_cipher";
  return name;
}

std::uint64_t room_for_copy_in_place(std::uint64_t output, const old_target& old,
                                     const stage_disk& disk) {
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  const auto plus = [&](std::uint64_t a, std::uint64_t b) {
    return a > largest - b ? largest : a + b;
  };
  const auto less = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  const std::uint64_t block = std::max<std::uint64_t>(disk.block, 1);
  const auto whole_blocks = [&](std::uint64_t bytes) {
    const auto rest = bytes % block;
    return rest == 0 ? bytes : plus(bytes, block - rest);
  };
  const auto written = whole_blocks(output);
  std::uint64_t room = written;
  if (old.kept) room = plus(room, whole_blocks(old.length));
  if (!disk.target_disk) return room;
  if (!old.rewritten_in_place) return plus(room, written);
  // The blocks past the one that holds the old end are new; before it, the
  // holes are the blocks up to that end that the target does not hold.
  const auto old_end = whole_blocks(old.length);
  const auto holes = less(old_end, old.allocated);
  return plus(room, plus(less(written, old_end), std::min(written, whole_blocks(holes))));
}

}  // namespace file_cipher
