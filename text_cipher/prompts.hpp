#pragma once

#include <string_view>

#include "console/screen.hpp"

namespace text_cipher {

// The two builds differ only in the key prompt's bytes for its Polish
// letters: "\nPodaj liczbę będšcš kluczem: ".
#ifdef TEXT_CIPHER_CP852
// The encoding of the build's texts.
inline constexpr console::encoding own_encoding = console::encoding::cp852;
// As a code page 852 console shows it: "\nPodaj liczbÄ(TM) bÄ(TM)dĹˇcĹˇ kluczem: "
// (Ä = 8E, Ĺ = 91, ˇ = F3).
inline constexpr std::string_view key_prompt =
    "\nPodaj liczb\x8E(TM) b\x8E(TM)d\x91\xF3"
    "c\x91\xF3 kluczem: ";
// "\nBłąd zapisu.", in the encoding of the build's key prompt (ł = 88, ą = A5).
inline constexpr std::string_view write_error =
    "\nB\x88\xA5"
    "d zapisu.";
#else
inline constexpr console::encoding own_encoding = console::encoding::utf8;
// UTF-8: ę = C4 99, š = C5 A1.
inline constexpr std::string_view key_prompt =
    "\nPodaj liczb\xC4\x99 b\xC4\x99"
    "d\xC5\xA1"
    "c\xC5\xA1 kluczem: ";
// "\nBłąd zapisu." (ł = C5 82, ą = C4 85).
inline constexpr std::string_view write_error =
    "\nB\xC5\x82\xC4\x85"
    "d zapisu.";
#endif

inline constexpr std::string_view text_prompt = "\nPodaj tekst do zaszyfrowania: ";
inline constexpr std::string_view result_label = "wynik: ";
inline constexpr std::string_view no_text_message = "\nBrak tekstu do zaszyfrowania.";

}  // namespace text_cipher
