// SPDX-License-Identifier: MIT
#include "console/charset.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/utf8.hpp"

namespace console {
namespace {

std::u32string decoded(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) out += next_utf8(utf8, i);
  return out;
}

TEST(Utf8, Decoder) {
  struct row {
    const char* name;
    std::string bytes;
    std::u32string expected;
  };
  const row rows[] = {
      {"ASCII and the zero byte", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"two, three and four bytes", "\xC5\xBC\xE2\x86\x90\xF0\x9F\x98\x80", U"ż←😀"},
      {"a stray continuation byte", "\x80z", U"\uFFFDz"},
      {"cut off at the end", "a\xC5", U"a\uFFFD"},
      {"cut off by ASCII: the ASCII stays", "\xE2\x86z", U"\uFFFD\uFFFDz"},
      {"overlong slash", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bytes that start nothing", "\xF8\xFF", U"\uFFFD\uFFFD"},
      // Were F8 to FC read as the lead of four bytes, these would be
      // U+10000 and U+100000.
      {"F8 leads nothing", "\xF8\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"FC leads nothing", "\xFC\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& r : rows) EXPECT_EQ(decoded(r.bytes), r.expected) << r.name;
}

TEST(Charset, HowBytesAreShown) {
  struct row {
    const char* name;
    std::string bytes;
    encoding from;
    encoding to;
    role what;
    std::string expected;
  };
  using enum encoding;
  const row rows[] = {
      // The programs' texts: letters, or letters without their marks.
      {"text on UTF-8", "wi\xA9ksza ni\xBE", cp852, utf8, role::text, "większa niż"},
      {"text on Latin-2", "wi\xA9ksza ni\xBE", cp852, latin2, role::text, "wi\xEAksza ni\xBF"},
      {"text on ASCII", "wi\xA9ksza ni\xBE\n", cp852, ascii, role::text, "wieksza niz\n"},
      {"UTF-8 text on ASCII",
       "b\xC4\x99"
       "d\xC5\xA1"
       "c",
       utf8, ascii, role::text, "bed?c"},
      {"code page 852 prompt on Latin-2", "b\x8E(TM)d\x91\xF3", cp852, latin2, role::text,
       "b\xC4(TM)d\xC5\xB7"},
      {"code page 852 prompt on ASCII", "b\x8E(TM)d\x91\xF3", cp852, ascii, role::text,
       "bA(TM)dL?"},
      // Names: every control made visible, the line feed too.
      {"hostile name on UTF-8", "a\x1b]0;X\x07\n\r\t\x7f\xC2\x9B\xFF.bin", utf8, utf8, role::name,
       "a←]0;X•◙♪○⌂\uFFFD\uFFFD.bin"},
      {"reordering and hiding name on UTF-8", "a\u202Eb\u2066c\u200Bd", utf8, utf8, role::name,
       "a\uFFFDb\uFFFDc\uFFFDd"},
      {"UTF-8 name on ASCII", "za\xC5\xBC\x1b\n.bin", ascii, ascii, role::name, "za????.bin"},
      {"name on Latin-2", "\xB1\x1b\x9b\x7f\n", latin2, latin2, role::name, "\xB1????"},
      // File data: code page 852 characters, the line feed kept.
      {"data on UTF-8", std::string("\x1b\n\t\r\x7f\xA5\0", 7), cp852, utf8, role::data,
       "←\n○♪⌂ą "},
      {"code page 852's soft hyphen",
       "a\xF0"
       "b",
       cp852, utf8, role::data, "a\uFFFDb"},
      {"data on Latin-2", "\x1b\n\xA5\x9B\xDB", cp852, latin2, role::data, "?\n\xB1\xAB?"},
      {"data on ASCII", "a\x1b\n\xA5\x9B\x7F", cp852, ascii, role::data, "a?\n???"},
      // Typed data, read in the terminal's own set.
      {"typed on UTF-8", "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\xC2\x9B\xC5", utf8, utf8, role::data,
       "zażółć\uFFFD\uFFFD"},
      {"typed on Latin-2", "\xB1\x9B\xA0\x1b", latin2, latin2, role::data, "\xB1?\xA0?"},
      {"typed on ASCII", "a\x9B\xE1\x1b", ascii, ascii, role::data, "a???"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(shown(r.bytes, r.from, r.to, r.what), r.expected) << r.name;
    // Into a room of fixed size: the same where it fits, nothing where it
    // does not.
    std::string room(r.expected.size(), '\0');
    EXPECT_EQ(shown_into(room, r.bytes, r.from, r.to, r.what), r.expected.size()) << r.name;
    EXPECT_EQ(room, r.expected) << r.name;
    if (room.empty()) continue;
    const auto too_small = std::span<char>(room).first(room.size() - 1);
    EXPECT_EQ(shown_into(too_small, r.bytes, r.from, r.to, r.what), std::nullopt) << r.name;
  }
}

// Format characters (Unicode's category Cf) and the line and paragraph
// separators reorder or hide what a terminal shows around them: in names
// and data each shows as U+FFFD. Every range of the table by its ends, the
// characters beside them, and letters and combining marks of several
// scripts, which stay as they are.
TEST(Charset, FormatCharactersShowAsReplacement) {
  const char32_t hidden[] = {
      0x00AD,  0x0600,  0x0605,  0x061C,  0x06DD,  0x070F,  0x0890,  0x0891,  0x08E2,  0x180E,
      0x200B,  0x200C,  0x200D,  0x200E,  0x200F,  0x2028,  0x2029,  0x202A,  0x202E,  0x2060,
      0x2064,  0x2066,  0x2069,  0x206F,  0xFEFF,  0xFFF9,  0xFFFB,  0x110BD, 0x110CD, 0x13430,
      0x1343F, 0x1BCA0, 0x1BCA3, 0x1D173, 0x1D17A, 0xE0001, 0xE0020, 0xE007F,
  };
  // The characters beside the ranges, then letters, combining marks and an
  // emoji.
  const char32_t kept[] = {
      0x00AC, 0x00AE, 0x0606,  0x061B,  0x061D,  0x06DC,  0x06DE,  0x0710, 0x08E1,
      0x08E3, 0x180D, 0x180F,  0x200A,  0x2010,  0x2027,  0x202F,  0x205F, 0x2070,
      0xFE0F, 0xFFFC, 0x110BE, 0x13440, 0x1D172, 0x1D17B, 0xE0100, U'a',   0x017C,
      0x0301, 0x0627, 0x064B,  0x05D0,  0x0915,  0x094D,  0x4E2D,  0xD55C, 0x1F600,
  };
  const auto utf8 = [](char32_t c) {
    std::string bytes;
    append_utf8(bytes, c);
    return bytes;
  };
  for (const role what : {role::name, role::data}) {
    for (const char32_t c : hidden) {
      EXPECT_EQ(shown(utf8(c), encoding::utf8, encoding::utf8, what), "\uFFFD")
          << std::hex << static_cast<unsigned>(c);
      EXPECT_EQ(shown(utf8(c), encoding::utf8, encoding::latin2, what), "?")
          << std::hex << static_cast<unsigned>(c);
    }
    for (const char32_t c : kept)
      EXPECT_EQ(shown(utf8(c), encoding::utf8, encoding::utf8, what), utf8(c))
          << std::hex << static_cast<unsigned>(c);
  }
}

// Whatever the bytes, a terminal gets no control but a line feed of text or
// data, and an 8-bit one no byte its set lacks.
TEST(Charset, NoControlReachesATerminal) {
  std::vector<std::string> inputs;
  for (int b = 0; b < 256; ++b) inputs.emplace_back(1, static_cast<char>(b));
  inputs.emplace_back("\xC2\x9B\xC2\x85\xC2\x80\xC2\x9F");  // C1 controls in UTF-8
  for (const encoding from : {encoding::cp852, encoding::utf8, encoding::latin2, encoding::ascii}) {
    for (const encoding to : {encoding::utf8, encoding::latin2, encoding::ascii}) {
      // Names and data, not texts: the texts are fixed and hold nothing but line feeds.
      for (const role what : {role::name, role::data}) {
        for (const auto& input : inputs) {
          const std::string out = shown(input, from, to, what);
          std::u32string characters;
          if (to == encoding::utf8) {
            characters = decoded(out);
          } else {
            for (const char c : out) characters += static_cast<unsigned char>(c);
          }
          for (const char32_t c : characters) {
            const bool line_feed = c == '\n' && what == role::data;
            EXPECT_TRUE(line_feed || (c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0)))
                << "character " << static_cast<unsigned>(c) << " from byte "
                << static_cast<unsigned>(static_cast<unsigned char>(input[0]));
            if (to == encoding::ascii) {
              EXPECT_LT(c, 0x80U);
            }
          }
        }
      }
    }
  }
}

std::string latin2_to_utf8(char byte) {
  iconv_t converter = iconv_open("UTF-8", "ISO-8859-2");
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  char* in = &byte;
  std::string out(4, '\0');
  char* out_ptr = out.data();
  std::size_t in_left = 1;
  std::size_t out_left = out.size();
  iconv(converter, &in, &in_left, &out_ptr, &out_left);
  iconv_close(converter);
  out.resize(out.size() - out_left);
  return out;
}

// glibc's iconv is the independent reference for the Latin-2 table, both
// ways. Its soft hyphen (0xAD), a format character, is shown as U+FFFD.
TEST(Charset, Latin2AgreesWithIconv) {
  for (int b = 0xA0; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string letter = latin2_to_utf8(byte[0]);
    ASSERT_FALSE(letter.empty());
    const bool soft_hyphen = b == 0xAD;
    EXPECT_EQ(shown(byte, encoding::latin2, encoding::utf8, role::data),
              soft_hyphen ? "\uFFFD" : letter)
        << b;
    EXPECT_EQ(shown(letter, encoding::utf8, encoding::latin2, role::data), soft_hyphen ? "?" : byte)
        << b;
  }
}

TEST(Charset, TerminalEncodingOfTheLocale) {
  struct row {
    const char* codeset;  // nullptr: setlocale could not load the locale
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    encoding expected;
  };
  const row rows[] = {
      {"UTF-8", nullptr, nullptr, nullptr, encoding::utf8},
      {"utf8", nullptr, nullptr, nullptr, encoding::utf8},
      {"ISO-8859-2", nullptr, nullptr, nullptr, encoding::latin2},
      {"ANSI_X3.4-1968", nullptr, nullptr, "en_US.UTF-8", encoding::ascii},
      {"ISO-8859-1", nullptr, nullptr, nullptr, encoding::ascii},
      // Not installed: the first name that is set says it.
      {nullptr, nullptr, nullptr, "en_US.UTF-8", encoding::utf8},
      {nullptr, "", "", "de_DE.utf8", encoding::utf8},
      {nullptr, nullptr, "pl_PL.Utf-8@euro", "C", encoding::utf8},
      {nullptr, "pl_PL", nullptr, "en_US.UTF-8", encoding::ascii},
      {nullptr, nullptr, "pl_PL.ISO-8859-2", nullptr, encoding::latin2},
      {nullptr, "UTF-8", nullptr, nullptr, encoding::utf8},
      {nullptr, nullptr, nullptr, nullptr, encoding::ascii},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(terminal_encoding(r.codeset, r.lc_all, r.lc_ctype, r.lang), r.expected)
        << (r.codeset ? r.codeset : "-") << " " << (r.lc_all ? r.lc_all : "-") << " "
        << (r.lc_ctype ? r.lc_ctype : "-") << " " << (r.lang ? r.lang : "-");
  }
}

}  // namespace
}  // namespace console
