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
  // Looks at what stands under `path` without writing anything; a named
  // pipe is not opened at all (that would connect to it and take an
  // instance from its server).
  void look(const std::filesystem::path& path, target_facts& facts);
  // After the question, which may have waited for any length of time: what
  // the file is now and whether the name still leads to it; for a name
  // with nothing under it, the full name where the new file goes.
  void look_again(target_facts& facts);

  // Just before the target is replaced or written over: the name as given,
  // and the file's own full name where it is to be replaced by that name
  // (`own_name`), still lead to the file asked about, and nobody has touched
  // it since the question: its size, times, attributes and links are as
  // they were then.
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
