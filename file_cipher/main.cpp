#include <iostream>
#include <string>
#include <vector>

#include "file_cipher.hpp"

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv, argv + argc);
  return file_cipher::run(args, std::cin, std::cout, std::cerr);
}
