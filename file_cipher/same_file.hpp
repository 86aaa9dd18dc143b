// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>

namespace file_cipher {

// The two names lead to one file, however they reach it (`./`, a symbolic
// or a hard link, on Windows another drive letter for the same folder);
// false where either cannot be looked at.
bool same_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace file_cipher
