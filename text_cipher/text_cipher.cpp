// SPDX-License-Identifier: MIT
#include "text_cipher/text_cipher.hpp"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>

#include "console/key_prompt.hpp"

namespace text_cipher {
namespace {

// The word typed after its prompt. None when there is nothing to transform:
// end of input at either prompt, or input that failed on a key without a
// digit.
std::optional<std::string> ask_word(std::istream& in, console::screen& out) {
  out.text(text_prompt);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return word;
}

// Each byte XOR-ed with the key byte of its position, the key's four bytes
// taken least significant first.
std::string transformed(std::string word, std::int32_t key) {
  const auto key_bits = static_cast<std::uint32_t>(key);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto key_byte = static_cast<unsigned char>(key_bits >> (8 * (i % 4)));
    word[i] = static_cast<char>(static_cast<unsigned char>(word[i]) ^ key_byte);
  }
  return word;
}

// Which key byte each of `length` bytes took: "0123" over and over.
std::string key_byte_numbers(std::size_t length) {
  std::string digits;
  for (std::size_t i = 0; i < length; ++i) digits += static_cast<char>('0' + i % 4);
  return digits;
}

}  // namespace

status run(const build& texts, std::istream& in, console::screen& out, console::screen& err) {
  // 0 stands when input ends before any key was read.
  const auto key = console::ask_key<std::int32_t>(in, out, texts.key_prompt);
  const auto word = ask_word(in, out);
  if (!word) {
    err.text(no_text_message);
    return status::no_text;
  }

  const std::string result = transformed(*word, key);
  out.text(key_byte_numbers(result.size())).text(result_label).typed(result).end_line();
  // Callers trust the status: a result that never reached its reader is a failure.
  if (!out.flush()) {
    err.text(texts.write_error);
    return status::write_failed;
  }
  return status::success;
}

status run(const build& texts, std::istream& in, std::ostream& out, std::ostream& err) {
  console::screen out_screen(out, texts.encoding);
  console::screen err_screen(err, texts.encoding);
  return run(texts, in, out_screen, err_screen);
}

int run_on_console(const build& texts) {
  console::standard_screens screens(texts.encoding);
  return static_cast<int>(run(texts, std::cin, screens.out(), screens.err()));
}

}  // namespace text_cipher
