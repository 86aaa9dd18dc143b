#include "text_cipher.hpp"

#include <cstdint>
#include <string>

#include "key_echo.hpp"
#include "prompts.hpp"

namespace text_cipher {

int run(std::istream& in, std::ostream& out, std::ostream& err) {
  out << key_prompt;
  // 0 stands when input ends before any key was read.
  std::int32_t key = 0;
  {
    const console::key_echo_off hidden(in);
    in >> key;
  }

  out << text_prompt;
  std::string word;
  // Nothing to transform: end of input at either prompt, or input that failed
  // on a key that was no number or out of range.
  if (!(in >> word)) {
    err << no_text_message;
    return status::no_text;
  }

  const auto key_bits = static_cast<std::uint32_t>(key);
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto j = static_cast<unsigned>(i % 4);
    out << static_cast<char>('0' + j);
    const auto key_byte = static_cast<unsigned char>(key_bits >> (8 * j));
    word[i] = static_cast<char>(static_cast<unsigned char>(word[i]) ^ key_byte);
  }
  // Callers trust the status: a result that never reached its reader is a failure.
  if (!(out << result_label << word << '\n' << std::flush)) {
    err << write_error;
    return status::write_failed;
  }
  return success;
}

}  // namespace text_cipher
