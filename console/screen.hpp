#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace console {

// The encoding of a program's own texts and of the data it shows.
enum class encoding { cp852, utf8 };

// An output stream as a person or a program reads it. A pipe or a file gets
// exactly the bytes written. A terminal shows what those bytes stand for:
// the texts as letters of their encoding, and data with every control byte
// (all but the line feed) as a visible glyph, so that nothing in a file can
// start an escape sequence. The dialogue says what it writes; the screen
// knows where it goes.
class screen {
 public:
  enum class kind {
    bytes,            // a pipe, a file, or a terminal whose character set is not UTF-8
    utf8_terminal,    // a terminal under a UTF-8 locale
    windows_console,  // a Windows console, written in UTF-16
  };

  // A stream whose bytes go on as they are: a pipe, a file, a test's string.
  explicit screen(std::ostream& stream, encoding own = encoding::cp852);
  // The standard stream `fd` (1 or 2) behind `stream`, shown as what it is
  // connected to deserves; decided once, by main.
  static screen standard(std::ostream& stream, int fd, encoding own);

  // The program's own texts, in its encoding.
  screen& text(std::string_view bytes);
  // A name from the command line, as the system gave it.
  screen& name(std::string_view bytes);
  // Data: each byte as the console of the program's encoding shows it.
  screen& data(std::span<const char> bytes);
  // A line feed, then a flush.
  screen& end_line();
  // False once anything written could not be delivered.
  bool flush();

  // A person reads it as it comes (a terminal or a console, whatever its
  // character set): every finished line is worth a write of its own.
  [[nodiscard]] bool terminal() const { return terminal_; }
  std::ostream& stream() { return stream_; }

 private:
  // UTF-8 text on a terminal or a console.
  void show(std::string_view utf8);

  std::ostream& stream_;
  encoding own_;
  kind kind_ = kind::bytes;
  bool terminal_ = false;
  int fd_ = 1;
  bool failed_ = false;  // a console write that failed, which the stream does not know of
};

}  // namespace console
