#include "display_mode.hpp"

#include <algorithm>
#include <cstdint>

#include "messages.hpp"
#include "source.hpp"

namespace file_cipher {
namespace {

// How many bytes follow the byte numbered n before the next one whose number
// is a multiple of the width. Numbers are the 32-bit position counter, so
// the count also stops where the counter wraps to 0, itself a multiple.
std::uint64_t bytes_before_next_break(std::uint32_t n, std::uint32_t width) {
  if (width == 0) return UINT64_MAX;
  const std::uint64_t next = std::uint64_t{n} + 1;
  const std::uint64_t to_multiple = (width - next % width) % width;
  const std::uint64_t to_wrap = (std::uint64_t{1} << 32) - next;
  return std::min(to_multiple, to_wrap);
}

bool write_lines(std::span<const char> block, std::uint32_t first_number, std::uint32_t width,
                 std::ostream& out) {
  std::size_t i = 0;
  while (i < block.size()) {
    // The line break goes before the byte whose number is a multiple of the
    // width. Width 0 would divide by zero: it shows everything on one line.
    const std::uint32_t n = first_number + static_cast<std::uint32_t>(i);
    if (width != 0 && n % width == 0) out << '\n' << std::flush;
    const std::uint64_t run =
        1 + std::min<std::uint64_t>(bytes_before_next_break(n, width), block.size() - i - 1);
    out.write(block.data() + i, static_cast<std::streamsize>(run));
    if (!out) return false;
    i += static_cast<std::size_t>(run);
  }
  return true;
}

}  // namespace

status run_display_mode(source_file& source, keystream stream, std::istream& in, std::ostream& out,
                        std::ostream& err) {
  out << messages::width_prompt.view();
  // Unread (no digits, or input already failed) leaves 0: no line breaks.
  std::uint32_t width = 0;
  in >> width;

  const auto shown =
      transform_source(source, stream, [&](std::span<const char> block, std::uint32_t position) {
        return write_lines(block, position + 1, width, out);
      });
  if (shown == transfer::read_failed) {
    err << messages::source_read_error.view();
    return source_error;
  }
  // A failed write leaves the stream failed, and so does a failed last flush.
  if (!out.flush()) {
    err << messages::write_error.view();
    return write_failed;
  }
  return success;
}

}  // namespace file_cipher
