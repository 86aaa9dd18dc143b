// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <system_error>

namespace file_cipher {

// The staged output `from` copied over the target, the file `self` names
// (the kernel's link to it) as it was asked about (`asked`), with its old
// bytes kept meanwhile beside it in `folder` (a folder descriptor, or -1)
// or where temporary files go, named after `base` if they must stay.
// `old_bytes` receives where they stayed when they could not be put back.
// The caller holds the ending signals meanwhile.
std::error_code copy_over_target(const std::string& self, int from, int folder,
                                 const std::string& base, const struct stat& asked,
                                 std::optional<std::string>& old_bytes);

}  // namespace file_cipher
