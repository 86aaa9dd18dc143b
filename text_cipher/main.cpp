// SPDX-License-Identifier: MIT
#include "text_cipher/text_cipher.hpp"

// text_cipher: its texts in UTF-8.
int main() { return text_cipher::run_on_console(text_cipher::utf8_build); }
