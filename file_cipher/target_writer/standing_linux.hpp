// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "file_cipher/target_writer/policy.hpp"
#include "file_cipher/target_writer/result.hpp"
#include "file_cipher/target_writer/system_linux.hpp"

namespace file_cipher {

// What stands under the target's name, and whether it is still what was
// asked about. The name is opened through the system, which alone decides
// where links lead; the file's folder and own name there are learnt from
// the kernel's link to it.
class standing {
 public:
  // The looks the platform takes (platform.hpp), through a descriptor that
  // can do nothing but find the file (a FIFO is not opened: that would wait
  // for a reader). The last look also asks, where `own_name`, that the file
  // is still under its own name, and finds any change to its bytes, mode,
  // owner, links, access list or extended attributes by its change time. A
  // name that could not be followed for want of a descriptor or of memory
  // says nothing of the target: that is an error of its own.
  void look(const std::filesystem::path& path, target_facts& facts);
  void look_again(target_facts& facts);
  [[nodiscard]] result<> last_look(bool own_name) const;
  // The same file as asked about, with the mode, owner, group and links it
  // had after the question, and the size and modification time (a swap of
  // names moves neither).
  [[nodiscard]] bool is_target_as_asked(const struct stat& other) const;
  // The name as given leads, through whatever links, to `file`.
  [[nodiscard]] result<bool> leads_to(const struct stat& file) const;
  // The folder a new target's name says is still the one its file goes
  // into: not moved away, nor another put in its place.
  [[nodiscard]] result<> folder_still_named() const;

  [[nodiscard]] int probe() const { return probe_.get(); }
  [[nodiscard]] const struct stat& status() const { return status_; }
  [[nodiscard]] int folder() const { return folder_.get(); }
  [[nodiscard]] const std::string& base() const { return base_; }

 private:
  void look_at_file(target_facts& facts);
  void find_real_name(target_facts& facts);
  void find_folder_of_new_name(target_facts& facts);
  [[nodiscard]] bool still_named() const;
  [[nodiscard]] std::filesystem::path named_folder() const;

  std::filesystem::path path_;  // as the command line gave it
  descriptor probe_;            // the name opened for nothing but finding the file
  struct stat status_ {};
  descriptor folder_;  // where the new file goes
  std::string base_;   // the target's own name in that folder
};

}  // namespace file_cipher
