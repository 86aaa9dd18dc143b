#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>

namespace file_cipher {

// The whole dialogue of file_cipher over the given streams. args[0] is the
// invocation name; the result is the exit status.
int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace file_cipher
