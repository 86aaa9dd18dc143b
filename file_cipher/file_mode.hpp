// SPDX-License-Identifier: MIT
#pragma once

#include "console/streams.hpp"
#include "file_cipher/invocation.hpp"
#include "file_cipher/keystream.hpp"
#include "file_cipher/source.hpp"
#include "file_cipher/status.hpp"

namespace file_cipher {

// Writes the transformed source to the call's target, asking first whether
// an existing target may be replaced, and reports the target by the name
// the command line spelled.
status run_file_mode(source_file& source, const invocation& call, keystream stream,
                     const console::streams& io);

}  // namespace file_cipher
