// SPDX-License-Identifier: MIT
#include "file_cipher/key_entry.hpp"

#include "console/key_echo.hpp"
#include "file_cipher/messages.hpp"

namespace file_cipher {

std::optional<std::int64_t> read_key(std::istream& in, console::screen& out) {
  std::int64_t key = 0;
  {
    // The echo is off before the prompt shows: nothing typed on seeing it echoes.
    const console::key_echo_off hidden(in);
    out.text(messages::key_prompt);
    in >> key;
  }
  out.end_line();
  // A clamped number is a limit, never 0: a failed read that left 0 took no digit.
  if (in.fail() && key == 0) return std::nullopt;
  return key;
}

}  // namespace file_cipher
