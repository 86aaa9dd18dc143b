// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/system_posix.hpp"

namespace file_cipher {

// What stands under the target's name, and whether it is still what was
// asked about. The name is opened through the system, which alone decides
// where links lead; the file's folder and own name there are learnt from
// the kernel's link to it.
class standing {
 public:
  // Looks at what stands under `path` without opening it for writing (a
  // FIFO is not opened at all: that would wait for a reader).
  void look(const std::filesystem::path& path, target_facts& facts);
  // After the question, which may have waited for any length of time: what
  // the file is now, and whether the name still leads to it.
  void look_again(target_facts& facts);
  // Nothing stood under the name: the folder the name says, where the new
  // file is made.
  void find_folder_of_new_name(target_facts& facts);

  // The name in its folder still leads to the file that was opened.
  [[nodiscard]] bool still_named() const;
  // Nobody has touched the file since the question: any change to its
  // bytes, mode, owner, links, access list or extended attributes moves its
  // change time, and the rename would undo it, the copy over it mix with it.
  [[nodiscard]] bool unchanged() const;
  // The same file as asked about, with the mode, owner, group and links
  // that the new file was given from after the question, and the size and
  // modification time it had then (a swap of names moves neither).
  [[nodiscard]] bool is_target_as_asked(const struct stat& other) const;
  // The name as the command line gave it leads, through whatever links, to
  // the file asked about, or to the file `file` describes. Where no
  // descriptor or memory was left to follow it, which says nothing of the
  // target, `shortage` receives the error.
  [[nodiscard]] bool leads_to_target(std::error_code& shortage) const {
    return leads_to(status_, shortage);
  }
  [[nodiscard]] bool leads_to(const struct stat& file, std::error_code& shortage) const;
  // The folder a new target's name says is still the one its file goes
  // into: not moved away, nor another put in its place.
  [[nodiscard]] target_step folder_still_named() const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] int probe() const { return probe_.get(); }
  [[nodiscard]] const struct stat& status() const { return status_; }
  [[nodiscard]] int folder() const { return folder_.get(); }
  [[nodiscard]] const std::string& base() const { return base_; }

 private:
  void look_at_file(target_facts& facts);
  void find_real_name(target_facts& facts);
  [[nodiscard]] std::filesystem::path named_folder() const;

  std::filesystem::path path_;  // as the command line gave it
  descriptor probe_;            // the name opened for nothing but finding the file
  struct stat status_ {};
  descriptor folder_;  // where the new file goes
  std::string base_;   // the target's own name in that folder
};

}  // namespace file_cipher
