// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include "file_cipher/target_writer/result.hpp"

// What a new file written for the target keeps of it: owner, group, access
// list, extended attributes and inode flags (its mode is given when it is
// finished).
// Where the file system will not give the new file one of them, the result
// is false and the target is written in place instead; any other failure is
// a failure. After a copy in place, what the kernel took away for the write.
namespace file_cipher {

// The new file `fd` takes the owner and group of `target` (its status).
result<bool> keep_owner(int fd, const struct stat& target);

// The new file `fd` takes the access list and extended attributes of the
// file named `target` (the kernel's link to it), and nothing that its
// folder gave it.
result<bool> keep_attributes(int fd, const char* target);

// The new file `fd` takes the inode flags of the file named `target` that
// its owner may set with chattr and that say how it is stored (A, c, C, d,
// j, m, s, S, t, u, x), and none of those that its folder gave it. Flags
// the file system will not set, or a target whose flags cannot be read,
// make the result false; a file system without flags has none to keep.
result<bool> keep_flags(int fd, const char* target);

// The kernel takes set-user-ID and set-group-ID away from a file that its
// owner writes; the owner may put them back. Another user may not (EPERM),
// and the file then stays as the kernel left it. Only those bits go back,
// and only where the rest is as it was (`asked`): a mode or owner that
// someone changed during the copy is theirs.
result<> restore_mode(int fd, const struct stat& asked);

}  // namespace file_cipher
