#include "file_mode.hpp"

#include <system_error>

#include "messages.hpp"
#include "target_file.hpp"

namespace file_cipher {
namespace {

bool same_file(const std::filesystem::path& source_path, const std::filesystem::path& target_path) {
  std::error_code ignored;
  return std::filesystem::equivalent(source_path, target_path, ignored);
}

// Each character typed is one answer; anything but T or N asks again. When
// no answer can come any more (end of input, or input that has failed), the
// target is kept: only an explicit T replaces it.
bool overwrite_allowed(std::istream& in, std::ostream& out) {
  out << messages::overwrite_question.view();
  for (;;) {
    char answer = 0;
    if (!(in >> answer)) return false;
    if (answer == 't' || answer == 'T') return true;
    if (answer == 'n' || answer == 'N') return false;
    out << messages::overwrite_again.view();
  }
}

}  // namespace

status run_file_mode(source_file& source, const std::filesystem::path& source_path,
                     const std::filesystem::path& target_path, std::string_view target_name,
                     keystream stream, std::istream& in, std::ostream& out, std::ostream& err) {
  // Writing the target would destroy the source before it is read.
  if (same_file(source_path, target_path)) {
    err << messages::same_file.view();
    return write_failed;
  }

  // Anything under the target's name is asked about, whether or not it can
  // be read; a folder can never take the bytes, so it is refused at once.
  const target_state state = inspect_target(target_path);
  if (state == target_state::directory) {
    err << messages::target_open_error.view();
    return write_failed;
  }
  if (state == target_state::exists && !overwrite_allowed(in, out)) {
    err << messages::overwrite_refused.view();
    return overwrite_refused;
  }

  target_file target;
  if (!target.open(target_path, source.permissions())) {
    err << messages::target_open_error.view();
    return write_failed;
  }
  const auto copied = transform_source(
      source, stream,
      [&](std::span<const char> block, std::uint32_t /*position*/) { return target.write(block); });
  if (copied == transfer::read_failed) {
    err << messages::source_read_error.view();
    return source_error;
  }
  if (copied == transfer::write_failed || !target.commit()) {
    err << messages::write_error.view();
    return write_failed;
  }

  out << messages::report_head.view() << target_name << messages::report_tail.view();
  return success;
}

}  // namespace file_cipher
