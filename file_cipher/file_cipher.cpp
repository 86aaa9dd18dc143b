#include "file_cipher.hpp"

#include <fstream>
#include <string_view>

#include "display_mode.hpp"
#include "file_mode.hpp"
#include "key_entry.hpp"
#include "keystream.hpp"
#include "messages.hpp"
#include "source.hpp"
#include "status.hpp"

namespace file_cipher {
namespace {

void write_help(std::string_view invocation_name, std::ostream& out) {
  out << messages::help_line1.view() << '\n' << std::flush;
  out << messages::help_line2_head.view() << invocation_name << messages::help_line2_tail.view()
      << '\n'
      << std::flush;
  out << messages::help_rest.view();
}

}  // namespace

int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  const std::string_view invocation_name = args.empty() ? std::string_view{} : args[0];
  const auto paths = args.empty() ? args : args.subspan(1);
  if (paths.size() != 1 && paths.size() != 2) {
    err << messages::usage_head.view() << invocation_name << messages::usage_tail.view();
    return usage_error;
  }

  // The key comes before any file is touched; "--help" first skips it, even
  // when a second path makes it an ordinary source name.
  const bool help_first = paths[0] == "--help";
  keystream stream;
  if (!help_first) stream.key = read_key(in, out);

  if (paths.size() == 1 && help_first) {
    write_help(invocation_name, out);
    return success;
  }

  std::ifstream source;
  if (!open_source(source, paths[0])) {
    err << messages::source_open_error.view();
    return source_error;
  }
  if (paths.size() == 1) return run_display_mode(source, stream, in, out, err);
  return run_file_mode(source, paths[0], paths[1], stream, in, out, err);
}

}  // namespace file_cipher
