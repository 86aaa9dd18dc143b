// Runs the text_cipher dialogue in process on fuzzed console bytes and checks
// its output against the definition.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "text_cipher/text_cipher.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string console(reinterpret_cast<const char*>(data), size);
  std::istringstream in(console);
  std::ostringstream out;
  std::ostringstream err;
  in.tie(&out);
  err.tie(&out);
  err.setf(std::ios::unitbuf);
  const int status = text_cipher::run(in, out, err);

  std::istringstream reference(console);
  std::int32_t key = 0;
  std::string word;
  reference >> key >> word;
  if (!reference) {
    check(status == 1 && err.str() == "\nBrak tekstu do zaszyfrowania.");
    check(out.str().find("wynik: ") == std::string::npos);
    return 0;
  }
  check(status == 0 && err.str().empty());
  std::string digits;
  std::string result = word;
  for (std::size_t i = 0; i < word.size(); ++i) {
    digits += static_cast<char>('0' + i % 4);
    result[i] = static_cast<char>(
        word[i] ^ static_cast<char>(static_cast<std::uint32_t>(key) >> (8 * (i % 4))));
  }
  check(
      out.str().ends_with("\nPodaj tekst do zaszyfrowania: " + digits + "wynik: " + result + "\n"));
  return 0;
}
