// SPDX-License-Identifier: MIT
#include <sys/ioctl.h>
#include <unistd.h>

#include <optional>

#include "console/progress.hpp"
#include "console/signals.hpp"

namespace console {
namespace {

// A handler already installed for the transfer (the target's) ends through
// end_by_default too; where none is, end_by_default is the handler.
std::optional<on_ending_signals> erase_on_end;

}  // namespace

void progress::erase_at_end(const std::string& erase) {
  erase_before_end(erase);
  if (!erase_on_end) erase_on_end.emplace(end_by_default);
}

void progress::forget_erase() {
  erase_before_end({});
  erase_on_end.reset();
}

std::size_t progress::terminal_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace console
