#pragma once

#include <filesystem>
#include <istream>
#include <string_view>

#include "keystream.hpp"
#include "screen.hpp"
#include "source.hpp"
#include "status.hpp"

namespace file_cipher {

// Writes the transformed source to the target, asking first whether an
// existing target may be replaced. `target_name` is the target as the
// command line spelled it, for the report.
status run_file_mode(source_file& source, const std::filesystem::path& source_path,
                     const std::filesystem::path& target_path, std::string_view target_name,
                     keystream stream, std::istream& in, console::screen& out,
                     console::screen& err);

}  // namespace file_cipher
