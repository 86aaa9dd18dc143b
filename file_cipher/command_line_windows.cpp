// SPDX-License-Identifier: MIT
#include <windows.h>
// windows.h first: shellapi.h builds on it.
#include <shellapi.h>

#include "file_cipher/command_line.hpp"

namespace file_cipher {

std::vector<std::filesystem::path> system_paths(int argc) {
  std::vector<std::filesystem::path> paths;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) paths.assign(wide, wide + count);
  LocalFree(wide);
  return paths;
}

}  // namespace file_cipher
