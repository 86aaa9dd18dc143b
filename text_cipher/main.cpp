#include <iostream>

#include "text_cipher/prompts.hpp"
#include "text_cipher/text_cipher.hpp"

int main() {
  auto out = console::screen::standard(std::cout, 1, text_cipher::own_encoding);
  auto err = console::screen::standard(std::cerr, 2, text_cipher::own_encoding);
  return text_cipher::run(std::cin, out, err);
}
