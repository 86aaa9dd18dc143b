// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace file_cipher {

// A file that a failure left under a name, which the user is told of.
struct left_file {
  enum class holding {
    old_bytes,  // the target's old bytes: the old target, or its journal
    own_file,   // a file of the run's own that could not be removed
    another,    // a file someone else put under the target's name meanwhile
  };
  holding what;
  std::string name;
};

using left_files = std::vector<left_file>;

}  // namespace file_cipher
