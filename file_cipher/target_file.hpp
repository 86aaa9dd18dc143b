// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

namespace file_cipher {

enum class target_state {
  absent,   // nothing under the name: a new file is made
  exists,   // something to ask about before it is replaced
  refused,  // never to be written: a folder, a dangling link, a name the
            // system will not follow, a file the user may not write
};

enum class target_opened { ready, refused, failed };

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
  // made with `permissions` less the umask.
  target_opened open(unsigned permissions);
  bool write(std::span<const char> block);
  // Puts everything written under the target's name. False, and the target
  // as it was, when that failed (see the README for what a failure during
  // the copy of a staged output can leave).
  bool commit();

  // Why the last step failed, for whoever looks into it.
  [[nodiscard]] std::error_code cause() const { return cause_; }

 private:
  struct state;
  std::unique_ptr<state> state_;
  std::error_code cause_;
};

}  // namespace file_cipher
