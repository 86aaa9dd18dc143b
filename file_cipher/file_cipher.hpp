// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <istream>
#include <span>
#include <string>

#include "console/screen.hpp"
#include "file_cipher/status.hpp"

namespace file_cipher {

// The whole dialogue of file_cipher over the given streams. args[0] is the
// invocation name. `paths` are the same
// arguments as the system names files (on Windows the wide command line,
// which holds names that the narrow one loses); without them the arguments
// themselves are the paths.
status run(std::span<const std::string> args, std::span<const std::filesystem::path> paths,
           std::istream& in, console::screen& out, console::screen& err);
// The same over plain streams, whose bytes go on as they are.
status run(std::span<const std::string> args, std::istream& in, std::ostream& out,
           std::ostream& err);

// Ends a run that memory ran out for (std::bad_alloc), told on `err` where
// that still can be.
status out_of_memory(console::screen& err);

}  // namespace file_cipher
