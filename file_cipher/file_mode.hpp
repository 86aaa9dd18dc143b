// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <istream>
#include <string_view>

#include "console/screen.hpp"
#include "file_cipher/keystream.hpp"
#include "file_cipher/source.hpp"
#include "file_cipher/status.hpp"

namespace file_cipher {

// Writes the transformed source to the target, asking first whether an
// existing target may be replaced. `target_name` is the target as the
// command line spelled it, for the report.
status run_file_mode(source_file& source, const std::filesystem::path& source_path,
                     const std::filesystem::path& target_path, std::string_view target_name,
                     keystream stream, std::istream& in, console::screen& out,
                     console::screen& err);

}  // namespace file_cipher
