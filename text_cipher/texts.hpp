// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "console/cp852.hpp"
#include "console/screen.hpp"

namespace text_cipher {

// What sets one build apart from the other: the encoding its texts are in,
// and the two texts with Polish letters, in that encoding. The key prompt is
// "\nPodaj liczbę będšcš kluczem: " in both, as each build has always printed
// it: in UTF-8, and as the UTF-8 bytes of those letters look on a code page
// 852 console.
struct build {
  console::encoding encoding;
  std::string_view key_prompt;
  std::string_view write_error;
};

namespace detail {

// A text kept in the source as UTF-8 and used as those bytes.
template <std::size_t N>
struct utf8_text {
  std::array<char, N> bytes{};
  consteval explicit utf8_text(const char8_t (&text)[N]) {
    std::copy(std::begin(text), std::end(text), bytes.begin());
  }
  [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), N - 1}; }
};

inline constexpr utf8_text utf8_key_prompt(u8"\nPodaj liczbę będšcš kluczem: ");
inline constexpr utf8_text utf8_write_error(u8"\nBłąd zapisu.");
inline constexpr auto cp852_key_prompt =
    console::cp852(u8"\nPodaj liczbÄ(TM) bÄ(TM)dĹˇcĹˇ kluczem: ");
inline constexpr auto cp852_write_error = console::cp852(u8"\nBłąd zapisu.");

}  // namespace detail

inline constexpr build utf8_build{console::encoding::utf8, detail::utf8_key_prompt.view(),
                                  detail::utf8_write_error.view()};
inline constexpr build cp852_build{console::encoding::cp852, detail::cp852_key_prompt.view(),
                                   detail::cp852_write_error.view()};

// The same in both builds: plain ASCII.
inline constexpr std::string_view text_prompt = "\nPodaj tekst do zaszyfrowania: ";
inline constexpr std::string_view result_label = "wynik: ";
inline constexpr std::string_view no_text_message = "\nBrak tekstu do zaszyfrowania.";

}  // namespace text_cipher
