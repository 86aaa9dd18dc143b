// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace file_cipher {

// A file as the copy in place reads and writes it: at any offset, whatever
// the platform's calls.
class file_at {
 public:
  file_at() = default;
  virtual ~file_at() = default;
  file_at(const file_at&) = delete;
  file_at& operator=(const file_at&) = delete;

  // `got` receives how many bytes were read: 0 at the end.
  virtual std::error_code read_at(std::uint64_t offset, std::span<char> into, std::size_t& got) = 0;
  virtual std::error_code write_at(std::uint64_t offset, std::span<const char> bytes) = 0;
  virtual std::error_code truncate(std::uint64_t size) = 0;
  // Its length in bytes.
  virtual std::error_code size(std::uint64_t& bytes) = 0;
  // Room on the disk for its first `bytes` bytes, its length left as it is;
  // where the file system cannot reserve room, nothing and no error.
  virtual std::error_code reserve(std::uint64_t bytes) = 0;
  // On the disk, or a failure.
  virtual std::error_code flush() = 0;
};

// What a platform does for the copy in place beyond reading and writing.
class in_place_platform {
 public:
  in_place_platform() = default;
  virtual ~in_place_platform() = default;
  in_place_platform(const in_place_platform&) = delete;
  in_place_platform& operator=(const in_place_platform&) = delete;

  // A file of the run's own for the target's old bytes, which goes with the
  // run whatever ends it.
  virtual std::error_code make_rollback(std::unique_ptr<file_at>& file) = 0;
  // The rollback file as the only copy left of the old bytes: it gets a name
  // that stays, which is returned (nothing where it could not).
  virtual std::optional<std::string> keep_rollback() = 0;
  // The rollback file is not needed any more.
  virtual void drop_rollback() = 0;
  // The target after its bytes were written: what the system took away for
  // the write (the set-ID bits on Linux) goes back.
  virtual std::error_code after_write(file_at& target) = 0;
};

struct in_place_outcome {
  std::error_code error;
  // Where the old bytes were kept when they could not be put back.
  std::optional<std::string> old_bytes;
};

// Copies the whole of `from` over the start of `target` and cuts it to that
// length, then flushes it. The target's old bytes are kept first in a
// rollback file and put back if anything fails on the way, so that the
// target is the old file or the new one; where they cannot be kept (no
// room for them, which is reserved before the first of them is copied),
// the target is not touched. A target that cannot be read
// (`readable` false) cannot give them, and is copied over without.
in_place_outcome copy_in_place(file_at& from, file_at& target, bool readable,
                               in_place_platform& platform);

}  // namespace file_cipher
