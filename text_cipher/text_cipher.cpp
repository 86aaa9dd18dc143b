// SPDX-License-Identifier: MIT
#include "text_cipher/text_cipher.hpp"

#include <cstdint>
#include <iostream>
#include <string>

#include "console/key_echo.hpp"

namespace text_cipher {

int run(const build& texts, std::istream& in, console::screen& out, console::screen& err) {
  // 0 stands when input ends before any key was read.
  std::int32_t key = 0;
  {
    // The echo is off before the prompt shows: nothing typed on seeing it echoes.
    const console::key_echo_off hidden(in);
    out.text(texts.key_prompt);
    in >> key;
  }

  out.text(text_prompt);
  std::string word;
  // Nothing to transform: end of input at either prompt, or input that failed
  // on a key that was no number or out of range.
  if (!(in >> word)) {
    err.text(no_text_message);
    return status::no_text;
  }

  const auto key_bits = static_cast<std::uint32_t>(key);
  std::string digits;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto j = static_cast<unsigned>(i % 4);
    digits += static_cast<char>('0' + j);
    const auto key_byte = static_cast<unsigned char>(key_bits >> (8 * j));
    word[i] = static_cast<char>(static_cast<unsigned char>(word[i]) ^ key_byte);
  }
  out.text(digits).text(result_label).typed(word).end_line();
  // Callers trust the status: a result that never reached its reader is a failure.
  if (!out.flush()) {
    err.text(texts.write_error);
    return status::write_failed;
  }
  return success;
}

int run(const build& texts, std::istream& in, std::ostream& out, std::ostream& err) {
  console::screen out_screen(out, texts.encoding);
  console::screen err_screen(err, texts.encoding);
  return run(texts, in, out_screen, err_screen);
}

int run_on_console(const build& texts) {
  console::standard_screens screens(texts.encoding);
  return run(texts, std::cin, screens.out(), screens.err());
}

}  // namespace text_cipher
