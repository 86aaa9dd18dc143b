#pragma once

#include <filesystem>
#include <span>

namespace file_cipher {

enum class target_state { absent, exists, directory };

// What stands under the target's name, a symbolic link followed. Decided
// without opening it: opening a FIFO would wait for a writer.
target_state inspect_target(const std::filesystem::path& path);

// The target, replaced whole or not at all. The bytes go into a new file
// beside it, which is flushed to the disk and then renamed over the target
// in one step; until then the target is exactly as it was. Where a rename
// would change what the target is (a device or a FIFO, a file with more
// than one name, an owner the new file could not get), or no file can be
// made beside it, the target itself is truncated and written, and flushed
// to the disk before it counts as written.
class target_file {
 public:
  target_file() = default;
  // Without a commit, the new file is removed and the target left alone.
  ~target_file();
  target_file(const target_file&) = delete;
  target_file& operator=(const target_file&) = delete;

  // A target that does not exist yet is made with `permissions` less the
  // umask. False when nothing can be written for the target.
  bool open(const std::filesystem::path& target, unsigned permissions);
  bool write(std::span<const char> block);
  // Puts everything written on the disk under the target's name. False, and
  // the target as it was, when that failed.
  bool commit();

 private:
  int fd_ = -1;
  std::filesystem::path path_;       // the file that receives the bytes, a link followed
  std::filesystem::path temporary_;  // empty when the target is written in place
  unsigned permissions_ = 0;         // what the new file gets when it takes the target's place
};

}  // namespace file_cipher
