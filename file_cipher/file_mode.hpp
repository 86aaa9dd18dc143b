#pragma once

#include <fstream>
#include <istream>
#include <ostream>
#include <string>

#include "keystream.hpp"
#include "status.hpp"

namespace file_cipher {

// Writes the transformed source to the target, asking first whether an
// existing target may be replaced.
status run_file_mode(std::ifstream& source, const std::string& source_path,
                     const std::string& target_path, keystream stream, std::istream& in,
                     std::ostream& out, std::ostream& err);

}  // namespace file_cipher
