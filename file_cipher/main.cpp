// SPDX-License-Identifier: MIT
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h builds on it.
#include <shellapi.h>
#endif

#include "file_cipher/file_cipher.hpp"

namespace {

// On Windows the narrow command line holds only what the ANSI code page can
// spell, so files are opened by the wide one; the narrow words stay what
// the program writes back.
std::vector<std::filesystem::path> system_paths([[maybe_unused]] int argc) {
  std::vector<std::filesystem::path> paths;
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr && count == argc) paths.assign(wide, wide + count);
  LocalFree(wide);
#endif
  return paths;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv, argv + argc);
  const auto paths = system_paths(argc);
  console::standard_screens screens(console::encoding::cp852);
  return static_cast<int>(file_cipher::run(args, paths, std::cin, screens.out(), screens.err()));
}
