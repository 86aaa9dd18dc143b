// SPDX-License-Identifier: MIT
#include "file_cipher/key_entry.hpp"

#include "console/key_prompt.hpp"
#include "file_cipher/messages.hpp"

namespace file_cipher {

std::optional<std::int64_t> read_key(std::istream& in, console::screen& out) {
  const auto key = console::ask_key<std::int64_t>(in, out, messages::key_prompt);
  out.end_line();
  // Only a read that took no digit leaves the input failed.
  if (in.fail()) return std::nullopt;
  return key;
}

}  // namespace file_cipher
