// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "file_cipher/target_writer/left_file.hpp"
#include "file_cipher/target_writer/policy.hpp"

namespace file_cipher {

enum class target_state {
  absent,   // nothing under the name: a new file is made
  exists,   // something to ask about before it is replaced
  refused,  // never to be written: a folder, a dangling link, a name the
            // system will not follow, a file the user may not write
};

class platform;

// The target, replaced whole or not at all. Its name is opened through the
// system, which alone decides where links lead; the bytes then go into a new
// file beside it, which is flushed to the disk and takes the target's place
// in one step, so that until then the target is exactly as it was. Where
// that would change what the target is (another name for the same file, an
// owner, group or access list that the new file cannot get), the whole
// output is staged in a file of its own first and then copied over the
// target, its old bytes kept meanwhile. A device or a FIFO takes the bytes
// as they come.
class target_file {
 public:
  target_file();
  // Without a commit, whatever the run made for the target is removed and
  // the target left alone.
  ~target_file();
  target_file(const target_file&) = delete;
  target_file& operator=(const target_file&) = delete;

  // Looks at what stands under the name without writing anything (a FIFO or
  // a named pipe is not opened at all: that would wait for a reader).
  target_state inspect(const std::filesystem::path& target);
  // Gets ready to receive the bytes. A target that does not exist yet is
  // made with `permissions` less the umask (on Linux). Where the output's
  // `size` is known, the room it needs is reserved on the disk before the
  // first byte (for a copy in place also the room for the target's old
  // bytes and for what the target takes beyond the room it holds): a disk
  // without it fails here, with nothing written.
  target_step open(unsigned permissions, std::optional<std::uint64_t> size);
  bool write(std::span<const char> block);
  // Puts everything written under the target's name. Anything but done
  // leaves the target as it was, but for a folder whose flush failed after
  // the new file took the name (the target is new; the disk may not keep
  // it) and what `tidy_up` tells.
  target_step commit();
  // Removes whatever the run made and did not keep, and gives the files a
  // failure (or a failed removal, also after success) left under a name:
  // where the target's old bytes are, a file of the run's own that could
  // not be removed, another party's file. Where anything is left, the
  // ending signals wait until the object goes, so that the message comes
  // first.
  const left_files& tidy_up();
  // Opened as a terminal (a console on Windows), which shows the bytes as
  // they come.
  [[nodiscard]] bool on_terminal() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace file_cipher
