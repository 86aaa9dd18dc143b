// SPDX-License-Identifier: MIT
#pragma once

#include <istream>

#include "console/screen.hpp"

namespace console {

// The streams a dialogue runs over: what the user types, and the two screens
// it answers on.
struct streams {
  std::istream& in;
  screen& out;
  screen& err;
};

}  // namespace console
