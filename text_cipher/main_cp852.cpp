// SPDX-License-Identifier: MIT
#include "text_cipher/text_cipher.hpp"

// text_cipher_cp852: its texts in code page 852.
int main() { return text_cipher::run_on_console(text_cipher::cp852_build); }
