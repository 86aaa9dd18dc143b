// SPDX-License-Identifier: MIT
#pragma once

#include "file_cipher/target_writer/result.hpp"
#include "file_cipher/target_writer/run_files_linux.hpp"
#include "file_cipher/target_writer/standing_linux.hpp"

// Committing by rename: the finished new file takes the target's name in
// one step, then the folder is flushed.
namespace file_cipher {

// Nothing stood under the name: the new file takes it, never over a file
// that appeared there meanwhile, and only in the folder the name still
// says.
result<> put_new(const standing& target, own_file& file);

// After a last look, the new file and the target swap names in one step
// (RENAME_EXCHANGE), and what the swap took away is looked at: only the
// file asked about, as it was asked about, stays replaced. Anything else
// goes back under the target's name while the new file is still there;
// where someone has meanwhile put another file under that name, or removed
// it, their change stays, and what the swap took away keeps the temporary
// name and is told. A file system without the swap renames over the target
// after the last look. Where the system would not swap or rename, the
// target is as it was and the error says why.
result<> swap_into_place(const standing& target, own_file& file);

}  // namespace file_cipher
