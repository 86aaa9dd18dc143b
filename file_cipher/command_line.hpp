// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <vector>

namespace file_cipher {

// The whole command line as the system holds its names, where that spells
// more than the narrow words (`argc` of them) main gets: on Windows the
// UTF-16 command line, since the narrow one holds only what the ANSI code
// page can spell. Empty where the narrow words are the names themselves.
std::vector<std::filesystem::path> system_paths(int argc);

}  // namespace file_cipher
