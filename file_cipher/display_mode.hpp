// SPDX-License-Identifier: MIT
#pragma once

#include "console/streams.hpp"
#include "file_cipher/keystream.hpp"
#include "file_cipher/source.hpp"
#include "file_cipher/status.hpp"

namespace file_cipher {

// Shows the transformed source on the screen in lines of a width the user
// chooses.
status run_display_mode(source_file& source, keystream stream, const console::streams& io);

}  // namespace file_cipher
