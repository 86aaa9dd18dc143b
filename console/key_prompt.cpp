// SPDX-License-Identifier: MIT
#include "console/key_prompt.hpp"

#include "console/key_echo.hpp"

namespace console {

template <typename Number>
Number ask_key(std::istream& in, screen& out, std::string_view prompt) {
  // The echo is off before the prompt shows: nothing typed on seeing it echoes.
  const key_echo_off hidden(in);
  out.text(prompt);
  Number key = 0;
  in >> key;
  // A number out of range is the nearer limit, never 0, and files were
  // encrypted with it: the questions after it are still asked and read.
  // The end of input, when it came with the number, still ends them.
  if (in.fail() && key != 0) in.clear(in.rdstate() & ~std::ios_base::failbit);
  return key;
}

template std::int32_t ask_key(std::istream& in, screen& out, std::string_view prompt);
template std::int64_t ask_key(std::istream& in, screen& out, std::string_view prompt);

}  // namespace console
