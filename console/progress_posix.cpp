// SPDX-License-Identifier: MIT
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <optional>
#include <string_view>

#include "console/progress.hpp"
#include "console/signals_posix.hpp"

namespace console {
namespace {

// What erases the line, built without allocating: a signal handler builds
// it too.
struct erase_bytes {
  std::array<char, 1024> bytes{};
  std::size_t size = 0;

  void add(std::string_view s) {
    for (const char c : s) bytes[size++] = c;
  }
};

// "\r", a blank for every column the line covers, "\r": what any terminal
// understands. Where the line may fill its row, or lie on rows above the
// cursor's (a terminal made narrower has rewrapped it): the cursor's row
// cleared from its start (ESC [ K), then each row up to the one the line
// begins on (ESC [ A). Row by row, as clearing the whole screen from its
// top-left corner would push it into some terminals' scrollback (tmux's).
// A terminal that cuts its rows instead of rewrapping them loses as many
// rows above the line's, already cut short by the same narrowing.
erase_bytes erase_sequence(std::size_t drawn, std::size_t width) {
  erase_bytes erase;
  const std::size_t rows = rows_above(drawn, width);
  if (rows == 0 && drawn < width && drawn + 2 <= erase.bytes.size()) {
    erase.add("\r");
    for (std::size_t column = 0; column < drawn; ++column) erase.add(" ");
    erase.add("\r");
    return erase;
  }
  erase.add("\r\x1b[K");
  for (std::size_t row = 0; row < rows && erase.size + 7 <= erase.bytes.size(); ++row)
    erase.add("\x1b[A\x1b[K");
  // The cursor is at the start of the row already; a closing carriage
  // return tells the screen so, or it ends the run with a line break.
  erase.add("\r");
  return erase;
}

std::size_t columns_now() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// The columns of the line a signal takes back: a lock-free atomic, which a
// handler may read.
std::atomic<std::size_t> drawn_at_end = 0;
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// In the handler: one ioctl and one write.
void erase_when_ending() {
  const erase_bytes erase = erase_sequence(drawn_at_end.load(), columns_now());
  (void)!write(STDERR_FILENO, erase.bytes.data(), erase.size);
}

std::optional<tidy_at_ending> erase_on_end;

}  // namespace

void progress::erase() {
  const erase_bytes erase = erase_sequence(drawn_, terminal_columns());
  err_.text({erase.bytes.data(), erase.size});
}

void progress::erase_at_end(std::size_t drawn) {
  drawn_at_end = drawn;
  if (!erase_on_end) erase_on_end.emplace(erase_when_ending);
}

void progress::forget_erase() { erase_on_end.reset(); }

std::size_t progress::terminal_columns() { return columns_now(); }

}  // namespace console
