// SPDX-License-Identifier: MIT
#include "file_cipher/target_policy.hpp"

#include <cstddef>

namespace file_cipher {

namespace {

bool is(const std::error_code& error, std::errc which) { return error == which; }

// The folder was closed to the user, or the file is in no folder any more:
// the file can still be written through what was opened.
bool out_of_reach(const std::error_code& error) {
  return is(error, std::errc::permission_denied) || is(error, std::errc::operation_not_permitted) ||
         is(error, std::errc::no_such_file_or_directory) || is(error, std::errc::not_a_directory);
}

}  // namespace

target_method choose_target_method(const target_facts& facts) {
  const bool absent = facts.absent();
  // A name the system refuses to follow (a loop, a link another user
  // planted in a shared folder), or a link that leads nowhere, is never
  // written through.
  if ((facts.open_error && !absent) || facts.dangling_link) return target_method::refuse;
  if (!facts.asked_about) return target_method::changed;
  if (facts.kind == target_kind::directory || !facts.writable) return target_method::refuse;
  if (facts.kind == target_kind::stream) return target_method::direct;
  if (facts.locate_error && !out_of_reach(facts.locate_error)) return target_method::fail;

  // Only a folder where the user may not make a file sends an existing
  // target to be written in place; every other failure to make the new file
  // is a failure, with the target untouched.
  const bool folder_closed = is(facts.make_error, std::errc::permission_denied) ||
                             is(facts.make_error, std::errc::operation_not_permitted);
  if (absent) {
    // A new file that cannot be made where the name says (no such folder,
    // no permission) cannot be written at all.
    const bool no_place = folder_closed ||
                          is(facts.make_error, std::errc::no_such_file_or_directory) ||
                          is(facts.make_error, std::errc::not_a_directory) ||
                          is(facts.make_error, std::errc::read_only_file_system);
    if (no_place) return target_method::refuse;
    return facts.make_error || facts.swapped != swap_outcome::not_tried ? target_method::fail
                                                                        : target_method::rename;
  }
  if (facts.make_error && !folder_closed) return target_method::fail;
  if (facts.swapped == swap_outcome::left_halfway) return target_method::move_new;
  if (facts.swapped == swap_outcome::failed) return target_method::fail;
  // Where the system cannot swap the files (a file mounted over the name, as
  // containers mount /etc/hosts), the finished output is copied onto it.
  const bool swap_refused = facts.swapped == swap_outcome::refused;

  // A rename would change what the target is: another name would keep the
  // old bytes, or the new file would lose the target's owner, group or
  // permissions; or it cannot happen at all.
  if (folder_closed || swap_refused || facts.folder_append_only || facts.links > 1 ||
      !facts.named || !facts.owner_kept || !facts.attributes_kept)
    return target_method::in_place;
  return target_method::rename;
}

std::string temporary_name(std::string base) {
  constexpr std::size_t longest_base = 200;  // with the rest, well within 255 bytes
  if (base.size() > longest_base) {
    std::size_t cut = longest_base;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0U) == 0x80U) --cut;
    base.resize(cut);
  }
  return "." + base + ".file_cipher";
}

}  // namespace file_cipher
