// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string_view>

namespace file_cipher {

// What the command line asks for, with the names it gives.
struct invocation {
  enum class request { usage_error, help, display, file };
  request what = request::usage_error;
  // The invocation name, for the usage and the help, and the same name as
  // the system holds it, where it spells more.
  std::string_view name;
  std::filesystem::path system_name;
  std::filesystem::path source;
  std::filesystem::path target;
  std::string_view target_name;  // as the command line spells it, for the report
};

}  // namespace file_cipher
