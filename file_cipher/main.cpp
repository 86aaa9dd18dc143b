// SPDX-License-Identifier: MIT
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "console/memory_reserve.hpp"
#include "file_cipher/command_line.hpp"
#include "file_cipher/file_cipher.hpp"

int main(int argc, char* argv[]) {
  // Before anything asks for memory: where the heap has none to give, the
  // program says so and takes none either.
  const console::memory_reserve reserve;
  console::standard_screens screens(console::encoding::cp852);
  if (!reserve.held()) return static_cast<int>(file_cipher::out_of_memory(screens.err()));
  try {
    const std::vector<std::string> args(argv, argv + argc);
    // Files are opened by the system's names; the narrow words stay what the
    // program writes back.
    const auto paths = file_cipher::system_paths(argc);
    return static_cast<int>(file_cipher::run(args, paths, std::cin, screens.out(), screens.err()));
  } catch (const std::bad_alloc&) {
    // Caught here, the objects of the run have gone first, and with them
    // whatever it had made beside the target.
    return static_cast<int>(file_cipher::out_of_memory(screens.err()));
  }
}
