// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace file_cipher {

// What opening the target's name found, as the system resolved it.
enum class target_kind {
  none,       // nothing under the name
  regular,    // a plain file
  directory,  // a folder, which can never take the bytes
  stream,     // a device, a FIFO or a pipe: written as it is, never replaced
};

// Everything known about the target when the way to write it is chosen. The
// facts about the new file beside it are filled in once it has been made;
// until then they stand as if all went well.
struct target_facts {
  std::error_code opened{};    // opening the name; no such file means nothing is there
  bool dangling_link = false;  // nothing is there, but a link says something should be
  target_kind kind = target_kind::none;
  std::uint64_t links = 1;
  bool named = true;       // the name still leads to the opened file (not deleted, not moved)
  bool writable = true;    // the user may write it
  std::error_code made{};  // making the new file beside it
  bool owner_kept = true;
  bool attributes_kept = true;  // permissions beyond the mode bits, extended attributes
};

enum class target_method {
  refuse,    // not to be written: a folder, a name the system would not follow, no permission
  fail,      // a write error before anything was touched
  rename,    // a new file beside it, renamed over it in one step
  in_place,  // the whole output staged first, then copied over the target
  direct,    // a device or a FIFO: the bytes go straight to it
};

// The one place where the way to write the target is decided.
target_method choose_target_method(const target_facts& facts);

// The name of the new file beside a target called `base`, before the
// letters that make it unique: it shows what the file is and whose it is.
// A long name is cut short, at the first byte of a UTF-8 character.
std::string temporary_name(std::string base);

}  // namespace file_cipher
