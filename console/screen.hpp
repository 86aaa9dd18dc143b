// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "console/charset.hpp"

namespace console {

// An output stream as a person or a program reads it. A pipe or a file gets
// exactly the bytes written. A terminal shows what those bytes stand for, in
// its own character set: the texts as letters, and names and data with every
// control byte (all but the data's line feed) as something visible, so that
// nothing in a name or a file can start an escape sequence. The dialogue
// says what it writes; the screen knows where it goes.
class screen {
 public:
  // A stream whose bytes go on as they are: a pipe, a file, a test's string.
  // `own` is the encoding of the program's texts.
  explicit screen(std::ostream& stream, encoding own = encoding::cp852);

  // The program's own texts.
  screen& text(std::string_view bytes);
  // A name from the command line: `bytes` as the narrow command line gives
  // it, and `system_name` the same name as the system holds it, where that
  // spells more (on Windows the UTF-16 command line).
  screen& name(std::string_view bytes, const std::filesystem::path& system_name = {});
  // Data: each byte as a console of the program's encoding shows it.
  screen& data(std::span<const char> bytes);
  // Data made from what the user typed: read in the encoding it was typed in
  // (the terminal's, or on Windows the console's input code page).
  screen& typed(std::string_view bytes);
  // A line feed, then a flush.
  screen& end_line();
  // False once anything written could not be delivered.
  bool flush();

  // The stream goes into the file `path` names (a standard stream
  // redirected to it); false for any other stream.
  [[nodiscard]] bool writes_to(const std::filesystem::path& path) const;

  // A person reads it as it comes (a terminal or a console, whatever its
  // character set).
  [[nodiscard]] bool terminal() const { return kind_ != kind::bytes; }

 private:
  friend class standard_screens;
  enum class kind {
    bytes,            // a pipe or a file
    terminal,         // a terminal, in the character set of its locale
    windows_console,  // a Windows console, written in UTF-16
  };

  // The standard stream `fd` (1 or 2) that `stream` writes to, shown as
  // suits what it is connected to: a pipe or a file gets the bytes, a
  // terminal or a console what they stand for.
  static screen standard(std::ostream& stream, int fd, encoding own);
  // Standard output and error are one terminal (one console on Windows).
  // Asked only when each is a terminal.
  static bool standard_streams_share_terminal();

  // What the terminal is to get, already in its character set (UTF-8 for a
  // Windows console): written by deliver(), each platform's own, and noted
  // as leaving a line open or not.
  void show(std::string_view converted);
  void deliver(std::string_view converted);
  // A line feed where the program's last words on this terminal left the
  // cursor inside a line.
  void end_open_line();
  // A name as UTF-8, from the system's own form of it.
  static std::string name_as_utf8(std::string_view bytes, const std::filesystem::path& system_name);
  // Bytes typed on the console, as UTF-8.
  static std::string typed_as_utf8(std::string_view bytes, unsigned code_page);

  std::ostream& stream_;
  encoding own_;
  kind kind_ = kind::bytes;
  encoding terminal_ = encoding::utf8;
  unsigned input_code_page_ = 0;  // a Windows console's
  int fd_ = -1;                   // a standard stream's descriptor, or none
  bool failed_ = false;           // a console write that failed, which the stream does not know of
  bool line_open_ = false;        // the last thing shown here did not end its line
  // The other standard stream, when it shows on the same terminal: whichever
  // of the two wrote last holds the cursor.
  screen* same_terminal_ = nullptr;
};

// Standard output and error as the program's main hands them on: each shown
// as suits what it is connected to, decided once, here. When the object goes,
// as the program returns from main, a line the program's last words left
// open on a terminal or a console is ended, once, on whichever of the two
// streams wrote last, so that the shell's prompt starts a line of its own. A
// pipe or a file gets nothing more; nor does anything when a signal ends the
// program.
class standard_screens {
 public:
  explicit standard_screens(encoding own);
  ~standard_screens();
  standard_screens(const standard_screens&) = delete;
  standard_screens& operator=(const standard_screens&) = delete;

  screen& out() { return out_; }
  screen& err() { return err_; }

 private:
  screen out_;
  screen err_;
};

}  // namespace console
