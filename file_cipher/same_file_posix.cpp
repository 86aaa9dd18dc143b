// SPDX-License-Identifier: MIT
#include "file_cipher/same_file.hpp"

#include <system_error>

namespace file_cipher {

bool same_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code ignored;
  // A name that cannot be looked at sets the error, and equivalent then gives false.
  return std::filesystem::equivalent(source, target, ignored);
}

}  // namespace file_cipher
