// SPDX-License-Identifier: MIT
#include "file_cipher/file_mode.hpp"

#include <cstdint>
#include <optional>
#include <span>

#include "console/key_echo.hpp"
#include "console/progress.hpp"
#include "file_cipher/messages.hpp"
#include "file_cipher/pipeline.hpp"
#include "file_cipher/same_file.hpp"
#include "file_cipher/target_writer/target_file.hpp"

namespace file_cipher {
namespace {

// Each character typed is one answer; anything but T or N asks again. When
// no answer can come any more (end of input, or input that has failed), the
// target is kept: only an explicit T replaces it.
bool overwrite_allowed(std::istream& in, console::screen& out) {
  out.text(messages::overwrite_question);
  for (;;) {
    char answer = 0;
    if (!(in >> answer)) return false;
    if (answer == 't' || answer == 'T') return true;
    if (answer == 'n' || answer == 'N') return false;
    out.text(messages::overwrite_again);
  }
}

// Where the cursor stands after the question on a terminal: at the start of
// a line once an answer typed there ended its line. An answer that did not
// come from the terminal, or none at all (Ctrl+D), left it beside the
// question.
bool cursor_at_line_start(target_state state, const console::streams& io) {
  return state != target_state::exists || !io.out.terminal() || console::typed_line_ended(io.in);
}

// Why the target is not to be written, told on standard error: it is
// refused, or kept by the user's answer; nothing when it may be. Anything
// under the target's name is asked about, whether or not it can be read;
// what can never take the bytes is refused at once.
std::optional<status> refused_or_kept(target_state state, const console::streams& io) {
  if (state == target_state::refused) {
    io.err.text(messages::target_open_error);
    return status::target_refused;
  }
  if (state == target_state::exists && !overwrite_allowed(io.in, io.out)) {
    // The refusal starts a line of its own on a terminal.
    if (!cursor_at_line_start(state, io)) io.out.end_line();
    io.err.text(messages::overwrite_refused);
    return status::overwrite_refused;
  }
  return std::nullopt;
}

// Why the target was not written, told on standard error.
status refused(target_step step, console::screen& err) {
  switch (step) {
    case target_step::refused:
      err.text(messages::target_open_error);
      return status::target_refused;
    case target_step::changed:
      err.text(messages::target_changed);
      return status::target_refused;
    default:
      err.text(messages::write_error);
      return status::write_failed;
  }
}

// The transformed source into the opened target, with a progress line on a
// terminal.
transfer write_transformed(source_file& source, keystream stream, target_file& target,
                           bool line_may_show, console::screen& err) {
  console::progress progress(
      err, {messages::progress_done, messages::progress_of, messages::progress_left},
      source.known_size(), line_may_show);
  const auto copied = transform_source(
      source, stream, [&](std::span<const char> block, std::uint32_t /*position*/) {
        if (!target.write(block)) return false;
        progress.advance(block.size());
        return true;
      });
  progress.finish();
  return copied;
}

// Why the copy stopped, told on standard error.
status failed(transfer copied, console::screen& err) {
  if (copied == transfer::read_failed) {
    err.text(messages::source_read_error);
    return status::source_error;
  }
  err.text(messages::write_error);
  return status::write_failed;
}

// Every file a failure left under a name, told by that name, once the
// run's own files are gone.
void tell_left_behind(target_file& target, console::screen& err) {
  for (const left_file& left : target.tidy_up()) {
    switch (left.what) {
      case left_file::holding::old_bytes:
        err.text(messages::old_bytes_kept_head);
        break;
      case left_file::holding::own_file:
        err.text(messages::own_file_left_head);
        break;
      case left_file::holding::another:
        err.text(messages::another_file_kept_head);
        break;
    }
    err.name(left.name).text(messages::old_bytes_kept_tail);
  }
}

// A run that failed, its reason told: it ends with `ending` once what it
// left under a name is told too.
status ended(status ending, target_file& target, console::screen& err) {
  tell_left_behind(target, err);
  return ending;
}

}  // namespace

status run_file_mode(source_file& source, const invocation& call, keystream stream,
                     const console::streams& io) {
  // Writing the target would destroy the source before it is read.
  if (same_file(call.source, call.target)) {
    io.err.text(messages::same_file);
    return status::target_refused;
  }
  target_file target;
  const target_state state = target.inspect(call.target);
  if (const auto stop = refused_or_kept(state, io)) return *stop;

  if (const auto opened = target.open(source.permissions(), source.known_size());
      opened != target_step::done)
    return ended(refused(opened, io.err), target, io.err);
  // A terminal as the target shows the bytes themselves, which the line
  // would wipe out where it is drawn among them.
  const transfer copied = write_transformed(
      source, stream, target, cursor_at_line_start(state, io) && !target.on_terminal(), io.err);
  if (copied != transfer::done) return ended(failed(copied, io.err), target, io.err);
  if (const auto committed = target.commit(); committed != target_step::done)
    return ended(refused(committed, io.err), target, io.err);
  tell_left_behind(target, io.err);

  io.out.text(messages::report_head)
      .name(call.target_name, call.target)
      .text(messages::report_tail);
  return status::success;
}

}  // namespace file_cipher
