#include "file_cipher/file_cipher.hpp"

#include <string_view>
#include <vector>

#include "file_cipher/display_mode.hpp"
#include "file_cipher/file_mode.hpp"
#include "file_cipher/key_entry.hpp"
#include "file_cipher/keystream.hpp"
#include "file_cipher/messages.hpp"
#include "file_cipher/source.hpp"
#include "file_cipher/status.hpp"

namespace file_cipher {
namespace {

void write_help(std::string_view invocation_name, const std::filesystem::path& system_name,
                console::screen& out) {
  out.text(messages::help_line1).end_line();
  out.text(messages::help_line2_head)
      .name(invocation_name, system_name)
      .text(messages::help_line2_tail)
      .end_line();
  out.text(messages::help_rest);
}

}  // namespace

int run(std::span<const std::string> args, std::span<const std::filesystem::path> paths,
        std::istream& in, console::screen& out, console::screen& err) {
  const std::string_view invocation_name = args.empty() ? std::string_view{} : args[0];
  const std::filesystem::path system_name =
      !paths.empty() && paths.size() == args.size() ? paths[0] : std::filesystem::path{};
  const auto words = args.empty() ? args : args.subspan(1);
  if (words.size() != 1 && words.size() != 2) {
    err.text(messages::usage_head).name(invocation_name, system_name).text(messages::usage_tail);
    return usage_error;
  }
  const auto path = [&](std::size_t i) {
    return paths.size() == args.size() ? paths[i + 1] : std::filesystem::path(words[i]);
  };

  // The key comes before any file is touched; "--help" first skips it, even
  // when a second path makes it an ordinary source name.
  const bool help_first = words[0] == "--help";
  keystream stream;
  if (!help_first) {
    const auto key = read_key(in, out);
    // Without a key, file mode would write the file as it is and call it
    // encrypted. Showing a file with key 0 harms nothing.
    if (!key && words.size() == 2) {
      err.text(messages::key_not_a_number);
      return key_not_a_number;
    }
    stream.key = key.value_or(0);
  }

  if (words.size() == 1 && help_first) {
    write_help(invocation_name, system_name, out);
    return success;
  }

  source_file source;
  if (!source.open(path(0))) {
    err.text(messages::source_open_error);
    return source_error;
  }
  if (words.size() == 1) return run_display_mode(source, stream, in, out, err);
  return run_file_mode(source, path(0), path(1), words[1], stream, in, out, err);
}

int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
  console::screen out_screen(out);
  console::screen err_screen(err);
  return run(args, {}, in, out_screen, err_screen);
}

}  // namespace file_cipher
