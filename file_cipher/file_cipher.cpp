// SPDX-License-Identifier: MIT
#include "file_cipher/file_cipher.hpp"

#include <new>
#include <string_view>

#include "console/standard_input.hpp"
#include "console/streams.hpp"
#include "file_cipher/display_mode.hpp"
#include "file_cipher/file_mode.hpp"
#include "file_cipher/invocation.hpp"
#include "file_cipher/key_entry.hpp"
#include "file_cipher/keystream.hpp"
#include "file_cipher/messages.hpp"
#include "file_cipher/source.hpp"
#include "file_cipher/status.hpp"

namespace file_cipher {
namespace {

invocation parse(std::span<const std::string> args, std::span<const std::filesystem::path> paths) {
  using request = invocation::request;
  invocation call;
  // `paths`, when given, spell the whole command line, the invocation name
  // included.
  const bool system_names = !paths.empty() && paths.size() == args.size();
  if (!args.empty()) call.name = args[0];
  if (system_names) call.system_name = paths[0];
  const auto words = args.empty() ? args : args.subspan(1);
  if (words.size() != 1 && words.size() != 2) return call;

  // words[i] is args[i + 1], so its system name is paths[i + 1].
  const auto path = [&](std::size_t i) {
    return system_names ? paths[i + 1] : std::filesystem::path(words[i]);
  };
  call.source = path(0);
  // Beside a target, "--help" is a source's name like any other: its bytes
  // are encrypted with a key, never copied as they are.
  if (words.size() == 1) {
    call.what = words[0] == "--help" ? request::help : request::display;
    return call;
  }
  call.what = request::file;
  call.target = path(1);
  call.target_name = words[1];
  return call;
}

void write_help(const invocation& call, console::screen& out) {
  out.text(messages::help_line1).end_line();
  out.text(messages::help_line2_head)
      .name(call.name, call.system_name)
      .text(messages::help_line2_tail)
      .end_line();
  out.text(messages::help_rest);
}

}  // namespace

status run(std::span<const std::string> args, std::span<const std::filesystem::path> paths,
           std::istream& in, console::screen& out, console::screen& err) {
  using request = invocation::request;
  const invocation call = parse(args, paths);
  if (call.what == request::usage_error) {
    err.text(messages::usage_head).name(call.name, call.system_name).text(messages::usage_tail);
    return status::usage_error;
  }
  if (call.what == request::help) {
    write_help(call, out);
    return status::success;
  }

  // Standard output redirected into the source or the target would mix the
  // dialogue into them, and display mode would read back what it writes,
  // for ever. Standard input read from the target would have its answers
  // written over, or on a pipe (/dev/stdin) the program would fill the pipe
  // it waits to read from: all refused before anything is asked or written.
  const bool dialogue_in_target =
      call.what == request::file &&
      (out.writes_to(call.target) || console::reads_from(in, call.target));
  if (out.writes_to(call.source) || dialogue_in_target) {
    err.text(messages::same_file);
    return status::target_refused;
  }

  // The key comes before any file is touched.
  keystream stream;
  const auto key = read_key(in, out);
  // Without a key, file mode would write the file as it is and call it
  // encrypted; display mode refuses it alike, so a typo is told, not shown
  // as the file's plain bytes.
  if (!key) {
    err.text(messages::key_not_a_number);
    return status::key_not_a_number;
  }
  stream.key = *key;

  source_file source;
  if (!source.open(call.source)) {
    err.text(messages::source_open_error);
    return status::source_error;
  }
  const console::streams io{in, out, err};
  if (call.what == request::display) return run_display_mode(source, stream, io);
  return run_file_mode(source, call, stream, io);
}

status run(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err) {
  console::screen out_screen(out);
  console::screen err_screen(err);
  return run(args, {}, in, out_screen, err_screen);
}

status out_of_memory(console::screen& err) {
  try {
    err.text(messages::out_of_memory);
  } catch (const std::bad_alloc&) {
    // Not even the message could be put together: the status says it.
    return status::out_of_memory;
  }
  return status::out_of_memory;
}

}  // namespace file_cipher
