#include <iostream>

#include "text_cipher.hpp"

int main() { return text_cipher::run(std::cin, std::cout, std::cerr); }
