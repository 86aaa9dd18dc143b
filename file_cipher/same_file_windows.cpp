// SPDX-License-Identifier: MIT
#include "file_cipher/same_file.hpp"

#include "console/file_identity_windows.hpp"

namespace file_cipher {

// By the files' identities: the names may differ in every letter (two
// drive letters for one folder, a share and the folder it shares). What
// cannot be told is taken for two files: refusing two files as one would
// stop a copy the user is entitled to.
bool same_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  const auto one = console::open_to_look_at(source);
  if (!one) return false;
  const auto other = console::open_to_look_at(target);
  return other && console::compare(one.get(), other.get()) == console::sameness::same;
}

}  // namespace file_cipher
