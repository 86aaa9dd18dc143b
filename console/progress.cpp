// SPDX-License-Identifier: MIT
#include "console/progress.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace console {

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr const char* units[] = {"KiB", "MiB", "GiB"};
  std::size_t index = 0;
  std::uint64_t unit = 1024;
  while (index + 1 < std::size(units) && bytes / unit >= 1024) {
    unit *= 1024;
    ++index;
  }
  const std::uint64_t tenths = bytes % unit * 10 / unit;
  return std::to_string(bytes / unit) + "," + std::to_string(tenths) + " " + units[index];
}

std::string duration_text(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

std::string progress_line(const progress_texts& texts, std::uint64_t done,
                          std::optional<std::uint64_t> total, std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const bool known = total.has_value() && done <= *total;
  std::string line(texts.done);
  line += size_text(done);
  if (known) {
    const auto percent =
        *total == 0 ? 100 : static_cast<unsigned>(std::floor(100.0L * done / *total));
    line += texts.of;
    line += size_text(*total) + " (" + std::to_string(percent) + "%)";
  }
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  line += ", " + size_text(static_cast<std::uint64_t>(rate)) + "/s";
  if (known && rate > 0) {
    line += texts.left;
    line += duration_text(
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(*total - done) / rate)));
  }
  return line;
}

std::size_t rows_above(std::size_t drawn, std::size_t width,
                       std::optional<std::size_t> cursor_column) {
  if (drawn == 0 || width == 0) return 0;
  if (cursor_column) return *cursor_column <= drawn ? (drawn - *cursor_column) / width : 0;
  return (drawn - 1) / width;
}

namespace {

// The first draw waits this long, so a quick run shows nothing.
constexpr auto quiet_start = std::chrono::seconds(1);
constexpr auto redraw_interval = std::chrono::milliseconds(250);

}  // namespace

progress::progress(screen& err, const progress_texts& texts, std::optional<std::uint64_t> total,
                   bool row_empty)
    : err_(err),
      texts_(texts),
      total_(total),
      active_(err.terminal() && row_empty),
      start_(std::chrono::steady_clock::now()),
      next_draw_(start_ + quiet_start) {}

progress::~progress() { finish(); }

void progress::draw() {
  const auto now = std::chrono::steady_clock::now();
  next_draw_ = now + redraw_interval;
  std::string line = progress_line(texts_, done_, total_, now - start_);
  // The last column is left free: a line that fills it wraps on some
  // terminals, and the carriage return would then go back to the wrong row.
  const std::size_t room = terminal_columns() - 1;
  if (line.size() > room) line.resize(room);
  // Every byte of the texts is one letter, one column wide. Until the new
  // line is down, a signal takes back whichever of the two is longer.
  erase_at_end(std::max(drawn_, line.size()));
  erase();
  err_.text(line);
  err_.flush();
  drawn_ = line.size();
  erase_at_end(drawn_);
}

void progress::finish() {
  if (!active_) return;
  active_ = false;
  if (drawn_ > 0) {
    erase();
    err_.flush();
    drawn_ = 0;
  }
  forget_erase();
}

}  // namespace console
