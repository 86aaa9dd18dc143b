// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include "file_cipher/target/own_files_posix.hpp"
#include "file_cipher/target/policy.hpp"
#include "file_cipher/target/standing_posix.hpp"

// Committing by rename: the finished new file takes the target's name in
// one step, then the folder is flushed.
namespace file_cipher {

// Nothing stood under the name: the new file takes it, never over a file
// that appeared there meanwhile, and only in the folder the name still
// says.
target_step put_new(const standing& target, pending_file& file);

// The new file and the target swap names in one step, and what was taken
// away is then looked at: only the file asked about, as it was asked
// about, stays replaced; anything else is swapped back. A file system
// without the swap renames over the target after the last look. Where the
// system would not swap or rename, `swapped` says how it went and the
// target is as it was; `kept` receives where what stood under the name
// stays when it could not be swapped back.
target_step swap_into_place(const standing& target, pending_file& file, swap_outcome& swapped,
                            std::optional<std::string>& kept);

}  // namespace file_cipher
