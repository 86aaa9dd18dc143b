// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "program.hpp"

// The programs' texts, obtained independently of their sources: UTF-8 here,
// turned into code page 852 bytes by iconv.
namespace e2e::texts {

// Texts built with cp852 are compared as code page 852 bytes.
inline const std::string key_prompt = cp852(
    "\nPodaj klucz (liczbowy, im większa tym lepiej, \nale nie większa niż 9223372036854775807): ");
// The key prompt and the line break written after the key.
inline const std::string key_dialogue = key_prompt + "\n";
inline const std::string key_not_a_number = cp852("\nKlucz musi być liczbą.");
inline const std::string source_open_error = cp852("\nBł+/-d otwarcia pliku.");
inline const std::string source_read_error = cp852("\nBłąd odczytu pliku.");
inline const std::string question = cp852("\nPlik docelowy istnieje. Nadpisać? T/N: ");
inline const std::string question_again = cp852("\nNadpisać? T/N:  ");
inline const std::string refused = cp852("Plik docelowy istnieje, a nadpisać zabroniono");
inline const std::string same_file = cp852("\nPlik źródłowy i docelowy to ten sam plik.");
inline const std::string target_open_error = cp852("\nBłąd otwarcia pliku docelowego.");
// The transfer tests expect exactly this on standard error, with status 4, when the target changed
// during a run.
inline const std::string target_changed =
    cp852("\nPlik docelowy został w międzyczasie zmieniony, przeniesiony lub usunięty.");
// Also the second build's write error, and the start of the message when a failed swap back leaves
// the other file under another name.
inline const std::string write_error = cp852("\nBłąd zapisu.");
inline const std::string out_of_memory = cp852("\nZa mało pamięci.");
inline const std::string width_prompt = cp852("\nPodaj szerokość kolumny przy wyświetlaniu: ");

// The name is appended as given, not converted, so a path's bytes appear unchanged between the
// converted parts.
inline std::string old_bytes_kept(const std::string& name) {
  return cp852("\nPoprzednią zawartość pliku docelowego zachowano w ") + name + ".";
}

inline std::string own_file_left(const std::string& name) {
  return cp852("\nNie udało się usunąć pliku ") + name + ".";
}

// As in the other builders, only the fixed parts go through cp852.
inline std::string usage(const std::string& name) {
  return cp852("\nBł+/-d wywołania. Spróbuj ") + name + " --help";
}

inline std::string help(const std::string& name) {
  return cp852("Program szyfruje plik źródłowy \nWywołanie: ") + name +
         cp852(
             " <plik_źzródłowy> [plik_wynikowy]\n"
             "Plik źzródłowy musi być podany i musi istnieć. \n"
             "W przypadku braku podania celu, wypluwa zawartość na ekran (ale to krzaki)\n"
             "Najlepiej podawać duże liczby.\n");
}

inline std::string report(const std::string& target) {
  return cp852("\nZaszyfrowano. Wynik zapisano w ") + target +
         cp852(".\nOdszyfrujesz tak jak szyfrowałeś, jeżeli podasz ten sam klucz.");
}

// text_cipher: plain ASCII but for the key prompt's Polish letters, whose
// bytes differ between the two builds.
inline const std::string key_prompt_utf8 =
    "\nPodaj liczb\xC4\x99 b\xC4\x99"
    "d\xC5\xA1"
    "c\xC5\xA1 kluczem: ";
// Raw escapes rather than cp852; each literal is split where a hex letter follows an escape, since
// in "\xF3c" the c would be read as part of the escape.
inline const std::string key_prompt_cp852 =
    "\nPodaj liczb\x8E\x28\x54\x4D\x29 b\x8E\x28\x54\x4D\x29"
    "d\x91\xF3"
    "c\x91\xF3 kluczem: ";
// These two are plain ASCII and used unconverted by both builds.
inline const std::string text_prompt = "\nPodaj tekst do zaszyfrowania: ";
// The standard-error text of every dialogue that ends without a word: a key that is not a number,
// or input ending at either prompt.
inline const std::string no_text = "\nBrak tekstu do zaszyfrowania.";

}  // namespace e2e::texts
