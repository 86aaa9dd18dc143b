// SPDX-License-Identifier: MIT
#include "file_cipher/display_mode.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "file_cipher/messages.hpp"
#include "file_cipher/pipeline.hpp"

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

// Calls `line_break` before every byte whose number is a multiple of the
// width and `run` for the bytes between. Width 0 would divide by zero: it
// shows everything on one line.
template <typename Break, typename Run>
void split_lines(std::span<const char> block, std::uint32_t first_number, std::uint32_t width,
                 Break line_break, Run run) {
  std::size_t i = 0;
  while (i < block.size()) {
    const std::uint32_t n = first_number + static_cast<std::uint32_t>(i);
    if (width != 0 && n % width == 0) line_break();
    const std::uint64_t length =
        1 + std::min<std::uint64_t>(bytes_before_next_break(n, width), block.size() - i - 1);
    run(block.subspan(i, static_cast<std::size_t>(length)));
    i += static_cast<std::size_t>(length);
  }
}

// The lines of a block go out in one write, to a pipe, a file or a terminal
// alike: the same bytes (or, on a terminal, the same characters) in far
// fewer calls. A line is no later for it, as every block is flushed before
// the next read of the source.
class line_writer {
 public:
  line_writer(console::screen& out, std::uint32_t width) : out_(out), width_(width) {
    lines_.reserve(2 * block_size);
  }

  void write(std::span<const char> block, std::uint32_t first_number) {
    if (no_break_inside(block, first_number)) {
      out_.data(block);
      return;
    }
    lines_.clear();
    split_lines(
        block, first_number, width_, [&] { lines_.push_back('\n'); },
        [&](auto run) { lines_.insert(lines_.end(), run.begin(), run.end()); });
    out_.data(lines_);
  }

 private:
  // No byte of the block has a number that is a multiple of the width.
  [[nodiscard]] bool no_break_inside(std::span<const char> block,
                                     std::uint32_t first_number) const {
    return bytes_before_next_break(first_number - 1, width_) >= block.size();
  }

  console::screen& out_;
  std::uint32_t width_;
  std::vector<char> lines_;
};

// Everything made is flushed before the next read of the source, so a slow
// source never holds back lines already made.
transfer show(source_file& source, keystream& stream, line_writer& lines, console::screen& out) {
  return transform_source(source, stream, [&](std::span<const char> block, std::uint32_t position) {
    // Bytes are numbered from 1 (the position counter counts from 0): a
    // break goes before every number that is a multiple of the width, so
    // the first line holds width - 1 bytes.
    lines.write(block, position + 1);
    return out.flush();
  });
}

}  // namespace

status run_display_mode(source_file& source, keystream stream, const console::streams& io) {
  io.out.text(messages::width_prompt);
  // Unread (no digits, or input already failed) leaves 0: no line breaks.
  std::uint32_t width = 0;
  io.in >> width;

  line_writer lines(io.out, width);
  const transfer shown = show(source, stream, lines, io.out);
  if (shown == transfer::read_failed) {
    io.err.text(messages::source_read_error);
    return status::source_error;
  }
  // A failed write leaves the stream failed, and so does a failed last flush.
  if (!io.out.flush()) {
    io.err.text(messages::write_error);
    return status::write_failed;
  }
  return status::success;
}

}  // namespace file_cipher
