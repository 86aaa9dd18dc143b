// SPDX-License-Identifier: MIT
#include "console/charset.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "console/cp852.hpp"
#include "console/utf8.hpp"

namespace console {
namespace {

// ISO-8859-2, 0xA0 to 0xFF.
constexpr std::array<char16_t, 96> latin2_upper = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164,
    0x0179, 0x00AD, 0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, 0x0158, 0x016E, 0x00DA, 0x0170,
    0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// The letters of the programs' texts without their marks, for a terminal
// that lacks them: "większa" reads as "wieksza".
constexpr std::array<std::pair<char16_t, char>, 20> unmarked = {{
    {0x0105, 'a'}, {0x0107, 'c'}, {0x0119, 'e'}, {0x0142, 'l'}, {0x0144, 'n'},
    {0x00F3, 'o'}, {0x015B, 's'}, {0x017A, 'z'}, {0x017C, 'z'}, {0x0104, 'A'},
    {0x0106, 'C'}, {0x0118, 'E'}, {0x0141, 'L'}, {0x0143, 'N'}, {0x00D3, 'O'},
    {0x015A, 'S'}, {0x0179, 'Z'}, {0x017B, 'Z'}, {0x00C4, 'A'}, {0x0139, 'L'},
}};

// The glyphs a console draws for the control bytes 0x00 to 0x1F: tab and
// carriage return too, so that a line never jumps or overwrites itself.
constexpr std::array<char16_t, 32> control_glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t delete_glyph = 0x2302;  // ⌂

// Characters that change how a terminal lays out the text around them
// without being seen themselves: Unicode's format characters (general
// category Cf, as of Unicode 15: the bidirectional controls, the
// zero-width characters, the byte order mark, the tags …) and the line and
// paragraph separators. Shown, they let a name read in another order than it
// is written in, or hide what it holds.
constexpr auto invisible = std::to_array<std::pair<char32_t, char32_t>>({
    {0x00AD, 0x00AD},    // soft hyphen
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero width space, non-joiner, joiner; LRM, RLM
    {0x2028, 0x2029},    // line and paragraph separators
    {0x202A, 0x202E},    // LRE, RLE, PDF, LRO, RLO
    {0x2060, 0x2064},    // word joiner, invisible operators
    {0x2066, 0x206F},    // LRI, RLI, FSI, PDI; deprecated format characters
    {0xFEFF, 0xFEFF},    // zero width no-break space (byte order mark)
    {0xFFF9, 0xFFFB},    // interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol begin and end of beam, tie, slur, phrase
    {0xE0001, 0xE0001},  // language tag
    {0xE0020, 0xE007F},  // tag characters
});
// In order, apart, each its first before its last: a lookup by halves finds any.
static_assert(std::ranges::adjacent_find(invisible, [](const auto& a, const auto& b) {
                return a.second >= b.first;
              }) == invisible.end());
static_assert(std::ranges::all_of(invisible, [](const auto& r) { return r.first <= r.second; }));

bool is_invisible(char32_t c) {
  // The first range that ends at or after `c`.
  const auto* const range = std::lower_bound(
      invisible.begin(), invisible.end(), c,
      [](const std::pair<char32_t, char32_t>& r, char32_t value) { return r.second < value; });
  return range != invisible.end() && range->first <= c;
}

// The character a byte stands for in an 8-bit set.
char32_t from_byte(unsigned char byte, encoding from) {
  switch (from) {
    case encoding::cp852:
      return from_cp852(byte);
    case encoding::latin2:
      return byte < 0xA0 ? char32_t{byte} : char32_t{latin2_upper[byte - 0xA0U]};
    default:
      return byte < 0x80 ? char32_t{byte} : replacement_character;
  }
}

char32_t visible(char32_t c, bool keep_line_feed) {
  if (c == '\n' && keep_line_feed) return c;
  if (c < 0x20) return control_glyphs[c];
  if (c == 0x7F) return delete_glyph;
  if (c >= 0x80 && c < 0xA0) return replacement_character;
  if (is_invisible(c)) return replacement_character;
  return c;
}

// The byte of `c` in an 8-bit character set, or 0 where it has none that
// prints.
unsigned char byte_in(char32_t c, encoding to) {
  if (c >= 0x20 && c < 0x7F) return static_cast<unsigned char>(c);
  if (to == encoding::latin2 && c >= 0xA0) {
    const auto found = std::find(latin2_upper.begin(), latin2_upper.end(), c);
    if (found != latin2_upper.end())
      return static_cast<unsigned char>(0xA0 + (found - latin2_upper.begin()));
  }
  return 0;
}

template <typename Out>
void put(Out& out, char32_t c, encoding to, bool unmark) {
  if (to == encoding::utf8) {
    append_utf8(out, c);
    return;
  }
  // By now a control character is the programs' own: a line feed, or the
  // carriage return and cursor moves of the progress line.
  if (c < 0x20) {
    out += static_cast<char>(c);
    return;
  }
  if (const unsigned char byte = byte_in(c, to); byte != 0) {
    out += static_cast<char>(byte);
    return;
  }
  const auto* const letter = std::find_if(unmarked.begin(), unmarked.end(),
                                          [c](const auto& entry) { return entry.first == c; });
  out += unmark && letter != unmarked.end() ? letter->second : '?';
}

template <typename Out>
void show_character(Out& out, char32_t c, encoding to, role what) {
  if (what != role::text) c = visible(c, what == role::data);
  put(out, c, to, what == role::text);
}

// What a byte of an 8-bit set turns into on the terminal: the rules above,
// worked out once for each of the 256 bytes, so that a block of data costs a
// table lookup a byte.
struct byte_form {
  std::array<char, 4> bytes{};
  std::size_t size = 0;
};
using byte_forms = std::array<byte_form, 256>;

const byte_forms& forms_of(encoding from, encoding to, role what) {
  constexpr std::size_t encodings = 4;
  constexpr std::size_t roles = 3;
  static std::array<std::unique_ptr<const byte_forms>, encodings * encodings * roles> made;
  auto& slot =
      made[(static_cast<std::size_t>(from) * encodings + static_cast<std::size_t>(to)) * roles +
           static_cast<std::size_t>(what)];
  if (!slot) {
    auto forms = std::make_unique<byte_forms>();
    for (std::size_t b = 0; b < forms->size(); ++b) {
      std::string form;
      show_character(form, from_byte(static_cast<unsigned char>(b), from), to, what);
      std::copy(form.begin(), form.end(), (*forms)[b].bytes.begin());
      (*forms)[b].size = form.size();
    }
    slot = std::move(forms);
  }
  return *slot;
}

std::string shown_bytewise(std::string_view bytes, const byte_forms& forms) {
  // Every form is copied whole, its size moving the end on: the room for
  // the longest (three bytes, all in the Basic Multilingual Plane) and one
  // more.
  std::string out(bytes.size() * 3 + 1, '\0');
  char* end = out.data();
  for (const char byte : bytes) {
    const byte_form& form = forms[static_cast<unsigned char>(byte)];
    std::memcpy(end, form.bytes.data(), form.bytes.size());
    end += form.size;
  }
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// A room of fixed size that characters are shown into; what does not fit
// is noted, not written.
class fixed_room {
 public:
  explicit fixed_room(std::span<char> room) : room_(room) {}
  fixed_room& operator+=(char c) {
    if (size_ < room_.size())
      room_[size_] = c;
    else
      overflow_ = true;
    ++size_;
    return *this;
  }
  [[nodiscard]] std::optional<std::size_t> size() const {
    return overflow_ ? std::nullopt : std::optional(size_);
  }

 private:
  std::span<char> room_;
  std::size_t size_ = 0;
  bool overflow_ = false;
};

// A character set's name as a locale spells it, compared without case,
// hyphens or underscores: "UTF-8", "utf8", "ISO-8859-2", "iso88592".
encoding named(std::string_view codeset) {
  std::string key;
  for (const char c : codeset)
    if (c != '-' && c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key == "utf8") return encoding::utf8;
  if (key == "iso88592") return encoding::latin2;
  return encoding::ascii;
}

}  // namespace

std::string shown(std::string_view bytes, encoding from, encoding to, role what) {
  if (from != encoding::utf8) return shown_bytewise(bytes, forms_of(from, to, what));
  std::string out;
  out.reserve(to == encoding::utf8 ? bytes.size() * 3 : bytes.size());
  for (std::size_t i = 0; i < bytes.size();) show_character(out, next_utf8(bytes, i), to, what);
  return out;
}

std::optional<std::size_t> shown_into(std::span<char> room, std::string_view bytes, encoding from,
                                      encoding to, role what) {
  fixed_room out(room);
  if (from == encoding::utf8) {
    for (std::size_t i = 0; i < bytes.size();) show_character(out, next_utf8(bytes, i), to, what);
  } else {
    for (const char byte : bytes)
      show_character(out, from_byte(static_cast<unsigned char>(byte), from), to, what);
  }
  return out.size();
}

encoding terminal_encoding(const char* codeset, const char* lc_all, const char* lc_ctype,
                           const char* lang) {
  if (codeset != nullptr) return named(codeset);
  for (const char* name : {lc_all, lc_ctype, lang}) {
    if (name == nullptr || *name == '\0') continue;
    // "language_TERRITORY.codeset@modifier"
    std::string_view locale(name);
    locale = locale.substr(0, locale.find('@'));
    const auto dot = locale.find('.');
    return named(dot == std::string_view::npos ? locale : locale.substr(dot + 1));
  }
  return encoding::ascii;
}

}  // namespace console
