#include "screen.hpp"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#endif

namespace console {
namespace {

// A name as UTF-8, from the system's own form of it.
std::string name_as_utf8(std::string_view bytes, const std::filesystem::path& system_name);
// Bytes typed on the console, as UTF-8.
std::string typed_as_utf8(std::string_view bytes, unsigned code_page);

}  // namespace

screen::screen(std::ostream& stream, encoding own) : stream_(stream), own_(own) {}

screen& screen::text(std::string_view bytes) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
  } else {
    show(shown(bytes, own_, terminal_, role::text));
  }
  return *this;
}

screen& screen::name(std::string_view bytes, const std::filesystem::path& system_name) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
  } else if (kind_ == kind::windows_console) {
    show(shown(name_as_utf8(bytes, system_name), encoding::utf8, encoding::utf8, role::name));
  } else {
    // A terminal reads the names of its system in its own character set.
    show(shown(bytes, terminal_, terminal_, role::name));
  }
  return *this;
}

screen& screen::data(std::span<const char> bytes) {
  const std::string_view view(bytes.data(), bytes.size());
  if (kind_ == kind::bytes) {
    stream_.write(view.data(), static_cast<std::streamsize>(view.size()));
  } else {
    show(shown(view, own_, terminal_, role::data));
  }
  return *this;
}

screen& screen::typed(std::string_view bytes) {
  if (kind_ == kind::bytes) {
    stream_ << bytes;
  } else if (kind_ == kind::windows_console) {
    show(shown(typed_as_utf8(bytes, input_code_page_), encoding::utf8, encoding::utf8, role::data));
  } else {
    show(shown(bytes, terminal_, terminal_, role::data));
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

// A lone surrogate becomes U+FFFD.
std::string to_utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

std::string name_as_utf8(std::string_view bytes, const std::filesystem::path& system_name) {
  // The narrow form holds only what the ANSI code page can spell.
  return to_utf8(system_name.empty() ? widen(bytes, CP_ACP) : system_name.native());
}

std::string typed_as_utf8(std::string_view bytes, unsigned code_page) {
  return to_utf8(widen(bytes, code_page));
}

HANDLE handle_of(int fd) { return GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

}  // namespace

bool write_console(void* console, std::string_view utf8) {
  return write_wide(static_cast<HANDLE>(console), widen(utf8, CP_UTF8));
}

screen screen::standard(std::ostream& stream, int fd, encoding own) {
  screen result(stream, own);
  result.fd_ = fd;
  DWORD mode = 0;
  if (GetConsoleMode(handle_of(fd), &mode)) {
    result.kind_ = kind::windows_console;
    result.input_code_page_ = GetConsoleCP();
  }
  return result;
}

void screen::show(const std::string& converted) {
  // What went into the stream before (on standard error: what standard
  // output holds) comes first.
  if (stream_.tie() != nullptr) stream_.tie()->flush();
  stream_.flush();
  if (!write_wide(handle_of(fd_), widen(converted, CP_UTF8))) failed_ = true;
}

#else

namespace {

// Only a Windows console asks for these.
std::string name_as_utf8(std::string_view bytes, const std::filesystem::path& /*system_name*/) {
  return std::string(bytes);
}
std::string typed_as_utf8(std::string_view bytes, unsigned /*code_page*/) {
  return std::string(bytes);
}

}  // namespace

std::optional<encoding> terminal_charset(int fd) {
  if (isatty(fd) == 0) return std::nullopt;
  // The locale's character set, read without keeping the locale: the rest
  // of the program runs in the "C" locale as before.
  const char* const previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  const bool loaded = std::setlocale(LC_CTYPE, "") != nullptr;
  const encoding charset =
      terminal_encoding(loaded ? nl_langinfo(CODESET) : nullptr, std::getenv("LC_ALL"),
                        std::getenv("LC_CTYPE"), std::getenv("LANG"));
  (void)std::setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

screen screen::standard(std::ostream& stream, int fd, encoding own) {
  screen result(stream, own);
  result.fd_ = fd;
  if (const auto charset = terminal_charset(fd)) {
    result.kind_ = kind::terminal;
    result.terminal_ = *charset;
  }
  return result;
}

void screen::show(const std::string& converted) { stream_ << converted; }

#endif

}  // namespace console
