// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

#include "file_cipher/target_writer/policy.hpp"
#include "file_cipher/target_writer/result.hpp"
#include "file_cipher/target_writer/system_windows.hpp"

namespace file_cipher {

// What stands under the target's name, and whether it is still what was
// asked about. The system follows links to the end, as it would when
// opening the file to write it; a folder opens too, to be refused.
class standing {
 public:
  // The looks the platform takes (platform.hpp). A named pipe is not opened
  // at all: that would connect to it and take an instance from its server.
  // The last look also asks, where `own_name`, that the file's own full name
  // still leads to it, and compares its size, times, attributes and links.
  void look(const std::filesystem::path& path, target_facts& facts);
  void look_again(target_facts& facts);
  [[nodiscard]] result<> last_look(bool own_name) const;
  // `other` is open on the file asked about.
  [[nodiscard]] bool is_the_file(HANDLE other) const;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The file the name leads to, in full: where the new file is made.
  [[nodiscard]] const std::filesystem::path& real() const { return real_; }
  [[nodiscard]] const BY_HANDLE_FILE_INFORMATION& info() const { return info_; }
  // The file asked about, opened for its attributes only.
  [[nodiscard]] HANDLE probe() const { return probe_.get(); }

 private:
  void look_at_file(target_facts& facts);
  [[nodiscard]] bool leads_to(const std::filesystem::path& name) const;
  [[nodiscard]] bool unchanged() const;

  std::filesystem::path path_;  // as the command line gave it
  handle probe_;                // the target opened for nothing but finding it
  BY_HANDLE_FILE_INFORMATION info_{};
  LARGE_INTEGER change_time_{};
  std::filesystem::path real_;
};

}  // namespace file_cipher
