// SPDX-License-Identifier: MIT
#include "file_cipher/command_line.hpp"

namespace file_cipher {

// The narrow words are the names the system opens.
std::vector<std::filesystem::path> system_paths(int /*argc*/) { return {}; }

}  // namespace file_cipher
