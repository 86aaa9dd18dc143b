// SPDX-License-Identifier: MIT
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

#include "console/opened_terminal.hpp"
#include "console/screen.hpp"

namespace console {

// Only a Windows console asks for these.
std::string screen::name_as_utf8(std::string_view bytes,
                                 const std::filesystem::path& /*system_name*/) {
  return std::string(bytes);
}
std::string screen::typed_as_utf8(std::string_view bytes, unsigned /*code_page*/) {
  return std::string(bytes);
}

namespace {

// The character set of the terminal behind `fd`, or nothing when it is no
// terminal.
std::optional<encoding> terminal_charset(int fd) {
  // A closed descriptor also gives zero here, so it counts as no terminal.
  if (isatty(fd) == 0) return std::nullopt;
  // The locale's character set, read without keeping the locale: the rest
  // of the program runs in the "C" locale as before.
  const char* const previous = std::setlocale(LC_CTYPE, nullptr);
  // setlocale may overwrite the string it returned on its next call, so the name is copied before
  // the environment's locale is loaded.
  const std::string saved = previous != nullptr ? previous : "C";
  const bool loaded = std::setlocale(LC_CTYPE, "") != nullptr;
  // Where loading failed, terminal_encoding gets no codeset and has only the three variables to go
  // by.
  const encoding charset =
      terminal_encoding(loaded ? nl_langinfo(CODESET) : nullptr, std::getenv("LC_ALL"),
                        std::getenv("LC_CTYPE"), std::getenv("LANG"));
  (void)std::setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

}  // namespace

std::optional<opened_terminal> opened_terminal::of(std::intptr_t handle) {
  const auto charset = terminal_charset(static_cast<int>(handle));
  if (!charset) return std::nullopt;
  return opened_terminal(handle, *charset);
}

bool opened_terminal::show(std::span<const char> data) const {
  const std::string shown_data =
      shown({data.data(), data.size()}, encoding::cp852, charset_, role::data);
  std::string_view rest = shown_data;
  // write may take fewer bytes than asked: of 10 bytes it may take 4, and the loop writes the
  // other 6. An interrupted call is retried, and any other error gives false.
  while (!rest.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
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

bool screen::standard_streams_share_terminal() {
  // st_rdev is the terminal's device number, so two different terminals do not match; a failed
  // fstat counts as not shared.
  struct stat out {};
  struct stat err {};
  return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 &&
         out.st_rdev == err.st_rdev;
}

// A failed write shows in the stream's own state, which flush() reads.
void screen::deliver(std::string_view converted) { stream_ << converted; }

bool screen::writes_to(const std::filesystem::path& path) const {
  // Only a regular file can match. The same device and inode mean the same file, and a screen
  // built with the public constructor has fd_ at -1, so it gives false.
  struct stat stream {};
  struct stat file {};
  return fd_ >= 0 && fstat(fd_, &stream) == 0 && S_ISREG(stream.st_mode) &&
         stat(path.c_str(), &file) == 0 && stream.st_dev == file.st_dev &&
         stream.st_ino == file.st_ino;
}

}  // namespace console
