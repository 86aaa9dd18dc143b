// SPDX-License-Identifier: MIT
#include <windows.h>

#include <algorithm>
#include <string>

#include "console/file_identity_windows.hpp"
#include "console/opened_terminal.hpp"
#include "console/screen.hpp"

namespace console {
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

HANDLE handle_of(int fd) { return GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

}  // namespace

std::string screen::name_as_utf8(std::string_view bytes, const std::filesystem::path& system_name) {
  // The narrow form holds only what the ANSI code page can spell.
  return to_utf8(system_name.empty() ? widen(bytes, CP_ACP) : system_name.native());
}

std::string screen::typed_as_utf8(std::string_view bytes, unsigned code_page) {
  return to_utf8(widen(bytes, code_page));
}

std::optional<opened_terminal> opened_terminal::of(std::intptr_t handle) {
  // Asking for the console's mode needs read access, which CON opened for
  // writing lacks; writing nothing succeeds on a console alone.
  const auto console = reinterpret_cast<HANDLE>(handle);
  DWORD written = 0;
  if (GetFileType(console) != FILE_TYPE_CHAR || !WriteConsoleW(console, L"", 0, &written, nullptr))
    return std::nullopt;
  return opened_terminal(handle, encoding::utf8);
}

bool opened_terminal::show(std::span<const char> data) const {
  const std::string utf8 =
      shown({data.data(), data.size()}, encoding::cp852, encoding::utf8, role::data);
  return write_wide(reinterpret_cast<HANDLE>(handle_), widen(utf8, CP_UTF8));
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

bool screen::writes_to(const std::filesystem::path& path) const {
  if (fd_ < 0) return false;
  // The name is looked at only when the stream goes into a file.
  const HANDLE stream = handle_of(fd_);
  if (GetFileType(stream) != FILE_TYPE_DISK) return false;
  const auto file = open_to_look_at(path);
  // A stream the program inherited under Wine tells neither its volume nor
  // its name: where the file cannot be told from the stream's, it is taken
  // for it, as a miss would mix the dialogue into the file and have display
  // mode read back what it writes, for ever.
  return file && compare(stream, file.get()) != sameness::different;
}

// A process has one console at most.
bool screen::standard_streams_share_terminal() { return true; }

void screen::deliver(std::string_view converted) {
  // What went into the stream before (on standard error: what standard
  // output holds) comes first.
  if (stream_.tie() != nullptr) stream_.tie()->flush();
  stream_.flush();
  if (!write_wide(handle_of(fd_), widen(converted, CP_UTF8))) failed_ = true;
}

}  // namespace console
