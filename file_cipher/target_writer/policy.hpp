// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>

#include "file_cipher/target_writer/result.hpp"

namespace file_cipher {

// What opening the target's name found, as the system resolved it.
enum class target_kind {
  none,       // nothing under the name
  regular,    // a plain file
  directory,  // a folder, which can never take the bytes
  stream,     // a device, a FIFO or a pipe: written as it is, never replaced
};

// How putting the finished new file under the target's name went.
enum class swap_outcome {
  not_tried,
  // The system would not do it and nothing changed (on Linux a file
  // mounted over the name; on Windows any replacement that failed whole).
  refused,
  failed,        // an error, nothing changed
  left_halfway,  // the old target is gone, the new file still under its temporary name
};

// Everything known about the target when the way to write it is chosen. The
// facts about the new file beside it are filled in once it has been made;
// until then they stand as if all went well.
struct target_facts {
  std::error_code open_error{};  // opening the name; no such file means nothing is there
  bool dangling_link = false;    // nothing is there, but a link says something should be
  target_kind kind = target_kind::none;
  std::uint64_t links = 1;
  // After the question: the name as given still leads to the file asked
  // about (not renamed over, removed or pointed elsewhere meanwhile).
  bool asked_about = true;
  // The name leads to the file through the kernel's link to an open file
  // (/dev/fd/N, /proc/PID/fd/N), which keeps leading to that file after a
  // rename put another under its real name.
  bool through_magic_link = false;
  // The file's own name in its folder still leads to it (not deleted, not
  // moved); finding that folder failed with `locate_error` (the policy
  // lets a folder that is gone or closed, or too long a name, pass).
  bool named = true;
  std::error_code locate_error{};
  bool writable = true;             // the user may write it, and it is not append-only or immutable
  bool folder_append_only = false;  // nothing in the folder can be removed or renamed over
  std::error_code make_error{};     // making the new file beside it
  bool owner_kept = true;
  bool attributes_kept = true;  // access list, extended attributes, inode flags
  swap_outcome swapped = swap_outcome::not_tried;

  // Nothing stands under the name: a new file is made.
  [[nodiscard]] bool absent() const { return open_error == std::errc::no_such_file_or_directory; }
};

enum class target_method {
  refuse,    // not to be written: a folder, a name the system would not follow, no permission
  changed,   // the name no longer leads to the file asked about: nothing is written
  fail,      // a write error before anything was touched
  rename,    // a new file beside it, renamed over it in one step
  in_place,  // the whole output staged first, then copied over the target
  direct,    // a device or a FIFO: the bytes go straight to it
  move_new,  // the old target is already gone: the new file goes under its name, never removed
};

// The one place where the way to write the target is decided.
target_method choose_target_method(const target_facts& facts);

// How a step with the target ended: done; refused (it can never take the
// bytes); failed (a write error, the target as it was); or changed (the
// name no longer leads to the file that was asked about: nothing written).
enum class target_step { done, refused, failed, changed };

// A run that chose `method` goes on to write (rename, in place, direct), or
// ends here, before anything is written, with why.
result<> goes_on_to_write(target_method method);

// The target as a copy in place finds it: its length, and the room it
// holds on the disk (less than its length where it has holes).
struct old_target {
  std::uint64_t length = 0;
  std::uint64_t allocated = 0;
  bool kept = true;  // its old bytes are kept (it can be read)
  // Its file system writes new bytes over a file into the blocks that held
  // the old ones. Where it does not (copy-on-write, or a file system the
  // program cannot tell), every byte written over the target takes a new
  // block while the old ones are still held.
  bool rewritten_in_place = false;
};

// The disk the staged output and the old bytes go to.
struct stage_disk {
  bool target_disk = true;  // the target's own
  std::uint64_t block = 1;  // each file takes room in whole blocks of this size
};

// The room a copy in place reserves in its staged output before the first
// byte of `output` bytes is written, each file's part in whole blocks: the
// output itself; the target's old bytes, where they are kept (beside the
// staged output); and, where the staged output is on the target's own disk,
// what the copy over the target takes: all of the output where the target
// is not rewritten in place; else what it grows by past its old end and the
// holes that the output covers (where they lie is not known: as many as it
// has, up to the output's length). The staged output gives all of it back
// before the copy. The largest size stands for anything larger.
std::uint64_t room_for_copy_in_place(std::uint64_t output, const old_target& old,
                                     const stage_disk& disk);

// A target's name as the new file beside it carries it: a long name is cut
// short, so that with the rest the new file's name stays well within 255
// wherever the target's own name fits, and never inside a character. File
// systems count a name in bytes of UTF-8 (Linux; Wine on Linux, some network
// shares) or in UTF-16 code units (Windows): a UTF-8 name is measured in its
// bytes, a UTF-16 one in the bytes it would take in UTF-8, never fewer than
// its units.
template <typename Char>
std::basic_string<Char> short_name(std::basic_string<Char> name) {
  constexpr std::size_t longest = 200;
  const auto unit_of = [](Char c) {
    return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(c));
  };
  const auto inside_a_character = [](std::uint32_t unit) {
    return sizeof(Char) == 1 ? (unit & 0xC0U) == 0x80U : unit >= 0xDC00U && unit <= 0xDFFFU;
  };
  // Each half of a surrogate pair stands for two of its character's four.
  const auto utf8_bytes = [](std::uint32_t unit) -> std::size_t {
    if (sizeof(Char) == 1 || unit < 0x80U) return 1;
    if (unit < 0x800U || (unit >= 0xD800U && unit <= 0xDFFFU)) return 2;
    return 3;
  };
  std::size_t bytes = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto unit = unit_of(name[i]);
    if (!inside_a_character(unit)) {
      if (bytes > longest) break;
      cut = i;
    }
    bytes += utf8_bytes(unit);
  }
  if (bytes > longest) name.resize(cut);
  return name;
}

// The name of the new file beside a target called `base` on Linux, before
// the letters that make it unique: it shows what the file is and whose it is.
std::string temporary_name(const std::string& base);

}  // namespace file_cipher
