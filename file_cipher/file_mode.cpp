// SPDX-License-Identifier: MIT
#include "file_cipher/file_mode.hpp"

#include <system_error>

#include "console/key_echo.hpp"
#include "console/progress.hpp"
#include "file_cipher/messages.hpp"
#include "file_cipher/pipeline.hpp"
#include "file_cipher/target_file.hpp"

namespace file_cipher {
namespace {

bool same_file(const std::filesystem::path& source_path, const std::filesystem::path& target_path) {
  std::error_code ignored;
  return std::filesystem::equivalent(source_path, target_path, ignored);
}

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

}  // namespace

status run_file_mode(source_file& source, const std::filesystem::path& source_path,
                     const std::filesystem::path& target_path, std::string_view target_name,
                     keystream stream, std::istream& in, console::screen& out,
                     console::screen& err) {
  // Writing the target would destroy the source before it is read.
  if (same_file(source_path, target_path)) {
    err.text(messages::same_file);
    return status::target_refused;
  }

  // Anything under the target's name is asked about, whether or not it can
  // be read; what can never take the bytes is refused at once.
  target_file target;
  const target_state state = target.inspect(target_path);
  if (state == target_state::refused) {
    err.text(messages::target_open_error);
    return status::target_refused;
  }
  if (state == target_state::exists && !overwrite_allowed(in, out)) {
    err.text(messages::overwrite_refused);
    return status::overwrite_refused;
  }

  if (const auto opened = target.open(source.permissions()); opened != target_step::done)
    return refused(opened, err);
  // An answer that did not come from the terminal left the cursor after the
  // question, where the progress line would wipe it out.
  console::progress progress(
      err, {messages::progress_done, messages::progress_of, messages::progress_left},
      source.known_size(),
      state != target_state::exists || !out.terminal() || console::typed_on_terminal(in));
  const auto copied = transform_source(
      source, stream, [&](std::span<const char> block, std::uint32_t /*position*/) {
        if (!target.write(block)) return false;
        progress.advance(block.size());
        return true;
      });
  progress.finish();
  if (copied == transfer::read_failed) {
    err.text(messages::source_read_error);
    return status::source_error;
  }
  if (copied == transfer::write_failed) {
    err.text(messages::write_error);
    return status::write_failed;
  }
  if (const auto committed = target.commit(); committed != target_step::done) {
    const status failed = refused(committed, err);
    if (const auto kept = target.old_bytes_kept())
      err.text(messages::old_bytes_kept_head).name(*kept).text(messages::old_bytes_kept_tail);
    return failed;
  }

  out.text(messages::report_head).name(target_name, target_path).text(messages::report_tail);
  return status::success;
}

}  // namespace file_cipher
