// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace console {

// Ways bytes stand for characters: the programs' own encodings (code page
// 852, UTF-8) and the character sets a terminal can have.
enum class encoding {
  cp852,
  utf8,
  latin2,  // ISO-8859-2
  ascii,   // the C locale, and every character set not named here
};

// What is being shown.
enum class role {
  text,  // the program's own fixed texts: a letter the terminal lacks loses its mark
  name,  // a name from the command line: every control byte made visible, the line feed too
  data,  // data: every control byte but the line feed made visible
};

// `bytes`, read as `from`, as a terminal whose character set is `to` (UTF-8,
// Latin-2 or ASCII) should get them. No control byte reaches the terminal but
// the line feeds of texts and data: names and data show a C0 control as the
// console's glyph for it, a C1 control, a format character that would reorder
// or hide the text around it (Unicode's category Cf, the line and paragraph
// separators) or a byte that does not decode as U+FFFD, and an 8-bit terminal
// gets '?' for every character it lacks.
std::string shown(std::string_view bytes, encoding from, encoding to, role what);

// The same into `room`, taking no memory, so that a text can be shown where
// memory has run out: the size it takes there, or nothing where it does
// not fit.
std::optional<std::size_t> shown_into(std::span<char> room, std::string_view bytes, encoding from,
                                      encoding to, role what);

// The character set of a terminal under the user's locale. `codeset` is what
// nl_langinfo(CODESET) says once setlocale has loaded the locale, or nullptr
// when it could not (a locale named but not installed, as in many
// containers): then the first non-empty of LC_ALL, LC_CTYPE and LANG says
// it, as in "en_US.UTF-8". Anything but UTF-8 and Latin-2 counts as ASCII.
encoding terminal_encoding(const char* codeset, const char* lc_all, const char* lc_ctype,
                           const char* lang);

}  // namespace console
