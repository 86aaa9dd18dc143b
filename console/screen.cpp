#include "screen.hpp"

#include <array>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#endif

namespace console {
namespace {

// Code page 852, 0x80 to 0xFF.
constexpr std::array<char16_t, 128> cp852_upper = {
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

// The glyphs a console draws for the control bytes 0x00 to 0x1F: tab and
// carriage return too, so that a line of data never jumps or overwrites
// itself. The line feed is the one control that keeps its meaning.
constexpr std::array<char16_t, 32> control_glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t delete_glyph = 0x2302;  // ⌂
constexpr char32_t replacement = 0xFFFD;   // �

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A character of the data as it may reach a terminal.
char32_t visible(char32_t c) {
  if (c == '\n') return c;
  if (c < 0x20) return control_glyphs[c];
  if (c == 0x7F) return delete_glyph;
  if (c >= 0x80 && c < 0xA0) return replacement;  // C1 controls
  return c;
}

// The next character of UTF-8 text at `i`, or U+FFFD for one byte that
// starts no valid sequence (overlong forms and surrogates included).
char32_t next_utf8(std::string_view s, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i++]);
  if (lead < 0x80) return lead;
  std::size_t length = 0;
  char32_t c = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1, c = lead & 0x1FU, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2, c = lead & 0x0FU, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3, c = lead & 0x07U, least = 0x10000;
  } else {
    return replacement;
  }
  if (s.size() - i < length) return replacement;
  for (std::size_t k = 0; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80) return replacement;
    c = (c << 6) | (next & 0x3FU);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return replacement;
  i += length;
  return c;
}

// A name in the system's narrow encoding (on Windows the ANSI code page), as
// UTF-8.
std::string from_system(std::string_view bytes);

char32_t from_cp852(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{cp852_upper[byte - 0x80U]};
}

// Text or data in the program's encoding, as UTF-8.
std::string decode(std::string_view bytes, encoding own, bool as_data) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c = 0;
    if (own == encoding::cp852) {
      c = from_cp852(static_cast<unsigned char>(bytes[i++]));
    } else {
      c = next_utf8(bytes, i);
    }
    append_utf8(out, as_data ? visible(c) : c);
  }
  return out;
}

}  // namespace

screen::screen(std::ostream& stream, encoding own) : stream_(stream), own_(own) {}

screen& screen::text(std::string_view bytes) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
  } else {
    show(decode(bytes, own_, false));
  }
  return *this;
}

screen& screen::name(std::string_view bytes) {
  if (kind_ == kind::windows_console) {
    show(from_system(bytes));
  } else {
    stream_ << bytes;
  }
  return *this;
}

screen& screen::data(std::span<const char> bytes) {
  const std::string_view view(bytes.data(), bytes.size());
  if (kind_ == kind::bytes) {
    stream_.write(view.data(), static_cast<std::streamsize>(view.size()));
  } else {
    show(decode(view, own_, true));
  }
  return *this;
}

screen& screen::end_line() {
  text("\n");
  flush();
  return *this;
}

bool screen::flush() { return static_cast<bool>(stream_.flush()) && !failed_; }

#ifdef _WIN32

namespace {

bool write_wide(HANDLE handle, const std::wstring& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
    if (!WriteConsoleW(handle, text.data() + done, piece, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

std::wstring widen(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int size =
      MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                      size);
  return wide;
}

std::string from_system(std::string_view bytes) {
  const std::wstring wide = widen(bytes, CP_ACP);
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace

screen screen::standard(std::ostream& stream, int fd, encoding own) {
  screen result(stream, own);
  result.fd_ = fd;
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &mode)) {
    result.kind_ = kind::windows_console;
    result.terminal_ = true;
  }
  return result;
}

void screen::show(std::string_view utf8) {
  if (kind_ != kind::windows_console) {
    stream_ << utf8;
    return;
  }
  // What went into the stream before (on standard error: what standard
  // output holds) comes first.
  if (stream_.tie() != nullptr) stream_.tie()->flush();
  stream_.flush();
  if (!write_wide(GetStdHandle(fd_ == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE),
                  widen(utf8, CP_UTF8)))
    failed_ = true;
}

#else

namespace {
// A name reaches a terminal only under a UTF-8 locale, whose bytes it is.
std::string from_system(std::string_view bytes) { return std::string(bytes); }
}  // namespace

screen screen::standard(std::ostream& stream, int fd, encoding own) {
  screen result(stream, own);
  result.fd_ = fd;
  if (isatty(fd) == 0) return result;
  result.terminal_ = true;
  // The locale's character set, read without keeping the locale: the rest
  // of the program runs in the "C" locale as before.
  const char* const previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  (void)std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) result.kind_ = kind::utf8_terminal;
  (void)std::setlocale(LC_CTYPE, saved.c_str());
  return result;
}

void screen::show(std::string_view utf8) { stream_ << utf8; }

#endif

}  // namespace console
