#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace file_cipher {

// The console shows the program's texts through code page 852. They are kept
// in the source as UTF-8 so that they stay readable, and converted here at
// compile time, which gives the same bytes with every compiler whatever its
// execution character set.
template <std::size_t N>
struct cp852_text {
  std::array<char, N> bytes{};
  std::size_t size = 0;

  [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), size}; }
  constexpr operator std::string_view() const { return view(); }
};

namespace detail {

struct cp852_letter {
  char32_t code_point;
  unsigned char byte;
};

// The letters the texts use; anything else outside ASCII stops the build.
inline constexpr std::array<cp852_letter, 18> cp852_letters{{
    {U'ą', 0xA5},
    {U'ć', 0x86},
    {U'ę', 0xA9},
    {U'ł', 0x88},
    {U'ń', 0xE4},
    {U'ó', 0xA2},
    {U'ś', 0x98},
    {U'ź', 0xAB},
    {U'ż', 0xBE},
    {U'Ą', 0xA4},
    {U'Ć', 0x8F},
    {U'Ę', 0xA8},
    {U'Ł', 0x9D},
    {U'Ń', 0xE3},
    {U'Ó', 0xE0},
    {U'Ś', 0x97},
    {U'Ź', 0x8D},
    {U'Ż', 0xBD},
}};

consteval unsigned char cp852_byte(char32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  const auto letter = std::find_if(cp852_letters.begin(), cp852_letters.end(),
                                   [=](const auto& l) { return l.code_point == code_point; });
  if (letter != cp852_letters.end()) return letter->byte;
  throw "character without a code page 852 byte in the table";
}

}  // namespace detail

template <std::size_t N>
consteval cp852_text<N> cp852(const char8_t (&utf8)[N]) {
  cp852_text<N> text;
  for (std::size_t i = 0; i + 1 < N;) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    char32_t code_point = 0;
    std::size_t length = 1;
    if (lead < 0x80) {
      code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      code_point = lead & 0x1FU;
      length = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      code_point = lead & 0x0FU;
      length = 3;
    } else {
      throw "unsupported UTF-8 sequence";
    }
    for (std::size_t k = 1; k < length; ++k)
      code_point = (code_point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3FU);
    text.bytes[text.size++] = static_cast<char>(detail::cp852_byte(code_point));
    i += length;
  }
  return text;
}

}  // namespace file_cipher
