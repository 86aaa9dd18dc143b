// SPDX-License-Identifier: MIT
#pragma once

#include <functional>

#include "file_cipher/target_writer/file_at.hpp"
#include "file_cipher/target_writer/left_file.hpp"
#include "file_cipher/target_writer/result.hpp"

namespace file_cipher {

// The journal of a copy in place: a file of the run's own that holds the
// target's old bytes under a name that says whose they are, so that a kill
// or a power loss halfway through the copy leaves them whole on the disk.
class journal {
 public:
  journal() = default;
  virtual ~journal() = default;
  journal(const journal&) = delete;
  journal& operator=(const journal&) = delete;

  // Made empty, without the name that says whose bytes it holds: until
  // they are whole, a kill leaves nothing under that name.
  virtual result<> make() = 0;
  [[nodiscard]] virtual file_at& file() = 0;
  // The whole of the old bytes on the disk, then the name that says whose
  // they are, its folder flushed too.
  virtual result<> flush() = 0;
  // The old bytes are not needed any more: the name goes; where it cannot,
  // it stays and is told as holding `what` (a name that holds another
  // party's file by now is theirs, and is neither removed nor told).
  virtual void discard(left_file::holding what) = 0;
  // The journal stays where it is, and is told as holding `what`.
  virtual void keep(left_file::holding what) = 0;
};

// Copies the whole of `from` over the start of `target`, cuts it to that
// length and flushes it; `after_write` then puts back what the system took
// away for the write. Before the first byte goes over the target, its old
// bytes stand whole in the journal, on the disk; a failure on the way puts
// them back, so that the target is the old file or the new one, and where
// putting back fails too, the journal stays and is told. The journal goes
// only once the target's bytes, new or put back, are on the disk (where it
// cannot, it is told). A target whose old bytes cannot be kept (no room for
// them, which is reserved before the first is copied) is not touched. A
// target that cannot be read (`old` null) is copied over without.
result<> copy_in_place(file_at& from, file_at& target, journal* old,
                       const std::function<result<>(file_at&)>& after_write);

}  // namespace file_cipher
