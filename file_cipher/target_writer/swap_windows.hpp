// SPDX-License-Identifier: MIT
#pragma once

#include "file_cipher/target_writer/result.hpp"
#include "file_cipher/target_writer/run_files_windows.hpp"
#include "file_cipher/target_writer/standing_windows.hpp"

// Committing by rename on Windows: the finished new file, closed, takes the
// target's name.
namespace file_cipher {

// Nothing stood under the name: the new file takes it, never over a file
// that appeared there meanwhile.
result<> put_new(const standing& target, own_file& file);

// After a last look, the new file replaces the target (ReplaceFileW, which
// keeps the target's access list). Without a backup name it either changes
// nothing or leaves the new file under its own name after the old target
// went: `left_halfway` tells that error apart.
result<> swap_into_place(const standing& target, own_file& file);
bool left_halfway(const std::error_code& error);

// The old target went in a swap that failed halfway: the new file is all
// that is left of it, takes the name, and is never removed.
result<> move_new(const standing& target, own_file& file);

}  // namespace file_cipher
