// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.hpp"

namespace console {

// The words of the progress line, in the program's encoding:
// done + "1,5 GiB" + of + "4,0 GiB (37%), 28,3 MiB/s" + left + "1 min 32 s".
struct progress_texts {
  std::string_view done;
  std::string_view of;
  std::string_view left;
};

// A size with one decimal, cut off, not rounded, so that a file is never
// shown as done before it is: "512 B", "1,5 KiB", "4,0 GiB".
std::string size_text(std::uint64_t bytes);
// A time left, rounded up to the second: "45 s", "1 min 5 s", "2 h 5 min".
std::string duration_text(std::uint64_t seconds);
// The whole line after `elapsed` of a transfer. Without a total (a FIFO), or
// once the source has grown past it, only the bytes done and the rate.
std::string progress_line(const progress_texts& texts, std::uint64_t done,
                          std::optional<std::uint64_t> total, std::chrono::nanoseconds elapsed);

// How many rows above the cursor's a line now begins that was written from
// the start of a row and covers `drawn` columns, once the terminal is
// `width` columns wide. A terminal that rewraps its rows when it is made
// narrower splits the line and takes the cursor along: `cursor_column` is
// the cursor's column where the terminal tells it; where it does not, the
// line counts as written anew at this width, the cursor waiting at the end
// of a row it has just filled.
std::size_t rows_above(std::size_t drawn, std::size_t width,
                       std::optional<std::size_t> cursor_column = std::nullopt);

// One line on a terminal (a console on Windows) while a long transfer runs,
// drawn over the row the cursor is on once the transfer has lasted a second
// and then a few times a second, as blocks arrive: a clock check per block,
// no thread. Erased by finish(), before anything else is written, and when
// a signal ends the program, so the screen is left as a quick run leaves it,
// whatever the terminal's width has done meanwhile: the width is read again
// for every draw and every erase. Off a terminal it writes nothing at all.
class progress {
 public:
  // `row_empty`: the cursor is known to stand at the start of a line, so the
  // line can be drawn there and taken back without a trace.
  progress(screen& err, const progress_texts& texts, std::optional<std::uint64_t> total,
           bool row_empty);
  ~progress();
  progress(const progress&) = delete;
  progress& operator=(const progress&) = delete;

  // `bytes` more are done.
  void advance(std::uint64_t bytes) {
    done_ += bytes;
    if (active_ && std::chrono::steady_clock::now() >= next_draw_) draw();
  }
  // Takes the line away; nothing is drawn after it.
  void finish();

 private:
  void draw();
  // Each platform's own. erase() takes back the `drawn_` columns written so
  // far, on the rows the terminal may since have wrapped them onto too, and
  // leaves the cursor where the line began. erase_at_end() has the same done
  // when a signal (on Windows a console event) ends the program, for a line
  // of `drawn` columns.
  void erase();
  static void erase_at_end(std::size_t drawn);
  static void forget_erase();
  static std::size_t terminal_columns();

  screen& err_;
  progress_texts texts_;
  std::optional<std::uint64_t> total_;
  bool active_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point next_draw_;
  std::uint64_t done_ = 0;
  std::size_t drawn_ = 0;  // the columns from the start of the line to the cursor
};

}  // namespace console
