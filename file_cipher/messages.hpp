// SPDX-License-Identifier: MIT
#pragma once

#include "console/cp852.hpp"

// Every text file_cipher writes, as the code page 852 console shows it.
namespace file_cipher::messages {

using console::cp852;

// "Bł+/-d" here and in source_open_error, "źzródłowy" in the help: the
// program's texts as they have always been printed, kept byte for byte.
inline constexpr auto usage_head = cp852(u8"\nBł+/-d wywołania. Spróbuj ");
inline constexpr auto usage_tail = cp852(u8" --help");

inline constexpr auto help_line1 = cp852(u8"Program szyfruje plik źródłowy ");
inline constexpr auto help_line2_head = cp852(u8"Wywołanie: ");
inline constexpr auto help_line2_tail = cp852(u8" <plik_źzródłowy> [plik_wynikowy]");
inline constexpr auto help_rest = cp852(
    u8"Plik źzródłowy musi być podany i musi istnieć. \n"
    u8"W przypadku braku podania celu, wypluwa zawartość na ekran (ale to krzaki)\n"
    u8"Najlepiej podawać duże liczby.\n");

inline constexpr auto key_prompt = cp852(
    u8"\nPodaj klucz (liczbowy, im większa tym lepiej, \n"
    u8"ale nie większa niż 9223372036854775807): ");

inline constexpr auto key_not_a_number = cp852(u8"\nKlucz musi być liczbą.");

inline constexpr auto source_open_error = cp852(u8"\nBł+/-d otwarcia pliku.");
inline constexpr auto source_read_error = cp852(u8"\nBłąd odczytu pliku.");

inline constexpr auto overwrite_question = cp852(u8"\nPlik docelowy istnieje. Nadpisać? T/N: ");
inline constexpr auto overwrite_again = cp852(u8"\nNadpisać? T/N:  ");
inline constexpr auto overwrite_refused = cp852(u8"Plik docelowy istnieje, a nadpisać zabroniono");
inline constexpr auto same_file = cp852(u8"\nPlik źródłowy i docelowy to ten sam plik.");
inline constexpr auto target_open_error = cp852(u8"\nBłąd otwarcia pliku docelowego.");
inline constexpr auto target_changed =
    cp852(u8"\nPlik docelowy został w międzyczasie zmieniony, przeniesiony lub usunięty.");
inline constexpr auto write_error = cp852(u8"\nBłąd zapisu.");
// Memory ran out: the disk is not to blame, so not "Błąd zapisu.".
inline constexpr auto out_of_memory = cp852(u8"\nZa mało pamięci.");
inline constexpr auto old_bytes_kept_head =
    cp852(u8"\nPoprzednią zawartość pliku docelowego zachowano w ");
inline constexpr auto old_bytes_kept_tail = cp852(u8".");
inline constexpr auto own_file_left_head = cp852(u8"\nNie udało się usunąć pliku ");
inline constexpr auto another_file_kept_head =
    cp852(u8"\nPlik umieszczony w międzyczasie pod nazwą pliku docelowego zachowano w ");

inline constexpr auto report_head = cp852(u8"\nZaszyfrowano. Wynik zapisano w ");
inline constexpr auto report_tail = cp852(
    u8".\n"
    u8"Odszyfrujesz tak jak szyfrowałeś, jeżeli podasz ten sam klucz.");

// The progress line of a long run on a terminal:
// "Zaszyfrowano 1,5 GiB z 4,0 GiB (37%), 28,3 MiB/s, zostało 1 min 32 s".
inline constexpr auto progress_done = cp852(u8"Zaszyfrowano ");
inline constexpr auto progress_of = cp852(u8" z ");
inline constexpr auto progress_left = cp852(u8", zostało ");

inline constexpr auto width_prompt = cp852(u8"\nPodaj szerokość kolumny przy wyświetlaniu: ");

}  // namespace file_cipher::messages
