#pragma once

#include <istream>
#include <ostream>

#include "keystream.hpp"
#include "source.hpp"
#include "status.hpp"

namespace file_cipher {

// Shows the transformed source on the screen in lines of a width the user
// chooses.
status run_display_mode(source_file& source, keystream stream, std::istream& in, std::ostream& out,
                        std::ostream& err);

}  // namespace file_cipher
