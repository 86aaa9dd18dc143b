// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "file_cipher/target/policy.hpp"

namespace file_cipher {

enum class target_state {
  absent,   // nothing under the name: a new file is made
  exists,   // something to ask about before it is replaced
  refused,  // never to be written: a folder, a dangling link, a name the
            // system will not follow, a file the user may not write
};

// The target, replaced whole or not at all. Its name is opened through the
// system, which alone decides where links lead; the bytes then go into a new
// file beside it, which is flushed to the disk and renamed over the target
// in one step, so that until then the target is exactly as it was. Where a
// rename would change what the target is (another name for the same file,
// an owner, group or access list that the new file cannot get), the whole
// output is staged in a file of its own first and then copied over the
// target. A device or a FIFO takes the bytes as they come.
class target_file {
 public:
  target_file();
  // Without a commit, whatever was made for the target is removed and the
  // target left alone.
  ~target_file();
  target_file(const target_file&) = delete;
  target_file& operator=(const target_file&) = delete;

  // Looks at what stands under the name without opening it for writing (a
  // FIFO is not opened at all: that would wait for a reader).
  target_state inspect(const std::filesystem::path& target);
  // Gets ready to receive the bytes. A target that does not exist yet is
  // made with `permissions` less the umask. Where the output's `size` is
  // known, the room it needs is reserved on the disk before the first byte
  // (for a copy in place also the room for the target's old bytes and for
  // what the target takes beyond the room it holds): a disk without it
  // fails here, with nothing written.
  target_step open(unsigned permissions, std::optional<std::uint64_t> size);
  bool write(std::span<const char> block);
  // Puts everything written under the target's name; anything but done
  // leaves the target as it was (see the README for what a crash during the
  // copy of a staged output can leave).
  target_step commit();
  // After a failed commit: where the target's old bytes were kept, when an
  // error during the copy over it could not put them back either.
  [[nodiscard]] std::optional<std::string> old_bytes_kept() const;
  // Opened as a terminal (a console on Windows), which shows the bytes as
  // they come.
  [[nodiscard]] bool on_terminal() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace file_cipher
