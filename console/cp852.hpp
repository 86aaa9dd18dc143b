// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "console/utf8.hpp"

namespace console {

// Code page 852, 0x80 to 0xFF: what a Polish Windows console shows for the
// bytes above ASCII.
inline constexpr std::array<char16_t, 128> cp852_upper = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7, 0x0142, 0x00EB, 0x0150, 0x0151,
    0x00EE, 0x0179, 0x00C4, 0x0106, 0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x0104, 0x0105, 0x017D, 0x017E, 0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A, 0x015E, 0x2563, 0x2551, 0x2557,
    0x255D, 0x017B, 0x017C, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x0111, 0x0110, 0x010E, 0x00CB,
    0x010F, 0x0147, 0x00CD, 0x00CE, 0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161, 0x0154, 0x00DA, 0x0155, 0x0170,
    0x00FD, 0x00DD, 0x0163, 0x00B4, 0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

constexpr char32_t from_cp852(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{cp852_upper[byte - 0x80U]};
}

// A program text as code page 852 bytes. The texts are kept in the source
// as UTF-8 so that they stay readable, and converted at compile time, which
// gives the same bytes with every compiler whatever its execution character
// set.
template <std::size_t N>
struct cp852_text {
  std::array<char, N> bytes{};
  std::size_t size = 0;

  [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), size}; }
  constexpr operator std::string_view() const { return view(); }
};

namespace detail {

consteval unsigned char cp852_byte(char32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  const auto found = std::find(cp852_upper.begin(), cp852_upper.end(), code_point);
  if (found != cp852_upper.end())
    return static_cast<unsigned char>(0x80 + (found - cp852_upper.begin()));
  throw "character without a code page 852 byte";
}

}  // namespace detail

template <std::size_t N>
consteval cp852_text<N> cp852(const char8_t (&utf8)[N]) {
  std::array<char, N> chars{};
  std::copy(std::begin(utf8), std::end(utf8), chars.begin());
  const std::string_view source(chars.data(), N - 1);
  cp852_text<N> text;
  for (std::size_t i = 0; i < source.size();)
    text.bytes[text.size++] = static_cast<char>(detail::cp852_byte(next_utf8(source, i)));
  return text;
}

}  // namespace console
