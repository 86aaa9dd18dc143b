#include "file_mode.hpp"

#include <filesystem>
#include <system_error>

#include "messages.hpp"
#include "source.hpp"

namespace file_cipher {
namespace {

bool same_file(const std::string& source_path, const std::string& target_path) {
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

status run_file_mode(std::ifstream& source, const std::string& source_path,
                     const std::string& target_path, keystream stream, std::istream& in,
                     std::ostream& out, std::ostream& err) {
  // Truncating the target would destroy the source before it is read.
  if (same_file(source_path, target_path)) {
    err << messages::same_file.view();
    return write_failed;
  }

  // An existing target that cannot be read counts as absent.
  if (std::ifstream probe(target_path); probe.is_open() && !overwrite_allowed(in, out)) {
    err << messages::overwrite_refused.view();
    return overwrite_refused;
  }

  std::ofstream target(target_path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!target.is_open()) {
    err << messages::target_open_error.view();
    return write_failed;
  }

  const auto copied = transform_source(
      source, stream, [&](std::span<const char> block, std::uint32_t /*position*/) {
        return static_cast<bool>(
            target.write(block.data(), static_cast<std::streamsize>(block.size())));
      });
  if (copied == transfer::read_failed) {
    err << messages::source_read_error.view();
    return source_error;
  }
  source.close();
  target.close();
  if (copied == transfer::write_failed || !target) {
    err << messages::write_error.view();
    return write_failed;
  }

  out << messages::report_head.view() << target_path << messages::report_tail.view();
  return success;
}

}  // namespace file_cipher
