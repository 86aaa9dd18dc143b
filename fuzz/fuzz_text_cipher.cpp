// SPDX-License-Identifier: MIT
// Runs the text_cipher dialogue in process on fuzzed console bytes, in the
// texts of either build (the first byte chooses), and checks its output
// against the definition.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/reference.hpp"
#include "text_cipher/text_cipher.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& texts = data[0] % 2 == 0 ? text_cipher::utf8_build : text_cipher::cp852_build;
  const std::string console(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::istringstream in(console);
  std::ostringstream out;
  std::ostringstream err;
  in.tie(&out);
  err.tie(&out);
  err.setf(std::ios::unitbuf);
  const int status = static_cast<int>(text_cipher::run(texts, in, out, err));

  std::istringstream typed(console);
  std::int32_t key = 0;
  std::string word;
  typed >> key;
  // Out of range: the nearer limit, and the word is still read.
  if (typed.fail() && key != 0) typed.clear(typed.rdstate() & ~std::ios_base::failbit);
  typed >> word;
  if (!typed) {
    check(status == 1 && err.str() == "\nBrak tekstu do zaszyfrowania.");
    check(out.str().find("wynik: ") == std::string::npos);
    return 0;
  }
  check(status == 0 && err.str().empty());
  std::string digits;
  for (std::size_t i = 0; i < word.size(); ++i) digits += static_cast<char>('0' + i % 4);
  const std::string result = reference::repeating_xor(word, static_cast<std::uint32_t>(key), 4);
  check(out.str().starts_with(texts.key_prompt));
  check(
      out.str().ends_with("\nPodaj tekst do zaszyfrowania: " + digits + "wynik: " + result + "\n"));
  return 0;
}
