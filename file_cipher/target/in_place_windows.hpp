// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace file_cipher {

// Ctrl+C and Ctrl+Break wait while the object lives; `came` says whether
// one did, for the caller to end the program as the default handler would
// have, once it is done.
class breaks_held {
 public:
  breaks_held();
  ~breaks_held();
  breaks_held(const breaks_held&) = delete;
  breaks_held& operator=(const breaks_held&) = delete;
  [[nodiscard]] static bool came();
};

// The staged output `from` copied over the target, the file `real` names as
// it was asked about (`asked`), with its old bytes kept meanwhile beside it
// or in the temporary folder. `old_bytes` receives where they stayed when
// they could not be put back. The caller holds Ctrl+C and Ctrl+Break back
// meanwhile.
std::error_code copy_over_target(const std::filesystem::path& real,
                                 const BY_HANDLE_FILE_INFORMATION& asked, HANDLE from,
                                 std::optional<std::string>& old_bytes);

}  // namespace file_cipher
