// SPDX-License-Identifier: MIT
#include <iostream>
#include <string>
#include <vector>

#include "file_cipher/command_line.hpp"
#include "file_cipher/file_cipher.hpp"

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv, argv + argc);
  // Files are opened by the system's names; the narrow words stay what the
  // program writes back.
  const auto paths = file_cipher::system_paths(argc);
  console::standard_screens screens(console::encoding::cp852);
  return static_cast<int>(file_cipher::run(args, paths, std::cin, screens.out(), screens.err()));
}
