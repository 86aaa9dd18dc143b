// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/system_windows.hpp"

namespace file_cipher {

// What stands under the target's name, and whether it is still what was
// asked about. The system follows links to the end, as it would when
// opening the file to write it; a folder opens too, to be refused.
class standing {
 public:
  // A named pipe is asked about without being opened: that would connect
  // to it and take an instance from its server.
  void look(const std::filesystem::path& path, target_facts& facts);
  // After the question, which may have waited for any length of time: what
  // the file is now, and whether the name still leads to it.
  void look_again(target_facts& facts);
  // Nothing stood under the name: the full name where the new file goes.
  void name_new(target_facts& facts);

  // The name as given still leads to the file that was asked about.
  [[nodiscard]] bool leads_to_target() const { return leads_to(path_, info_); }
  // The file's own full name still leads to it.
  [[nodiscard]] bool still_the_file() const { return leads_to(real_, info_); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The file the name leads to, in full: where the new file is made.
  [[nodiscard]] const std::filesystem::path& real() const { return real_; }
  [[nodiscard]] const BY_HANDLE_FILE_INFORMATION& info() const { return info_; }
  // The file asked about, opened for its attributes only.
  [[nodiscard]] HANDLE probe() const { return probe_.get(); }

 private:
  void look_at_file(target_facts& facts);

  std::filesystem::path path_;  // as the command line gave it
  handle probe_;                // the target opened for nothing but finding it
  BY_HANDLE_FILE_INFORMATION info_{};
  std::filesystem::path real_;
};

}  // namespace file_cipher
