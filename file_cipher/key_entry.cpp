#include "key_entry.hpp"

#include "key_echo.hpp"
#include "messages.hpp"

namespace file_cipher {

std::int64_t read_key(std::istream& in, std::ostream& out) {
  out << messages::key_prompt.view();
  std::int64_t key = 0;
  {
    const console::key_echo_off hidden(in);
    in >> key;
  }
  out << '\n' << std::flush;
  return key;
}

}  // namespace file_cipher
