// SPDX-License-Identifier: MIT
#include "file_cipher/same_file.hpp"

#include "console/file_identity_windows.hpp"

namespace file_cipher {

// By the files' identities: the names may differ in every letter (two
// drive letters for one folder, a share and the folder it shares).
bool same_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  const auto one = console::identity_of(source);
  if (!one) return false;
  const auto other = console::identity_of(target);
  return other && console::same_identity(*one, *other);
}

}  // namespace file_cipher
