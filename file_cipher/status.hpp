// SPDX-License-Identifier: MIT
#pragma once

namespace file_cipher {

// The exit statuses of file_cipher, one per kind of failure; main turns
// the one a run ends with into the process's exit status.
enum class status : int {
  success = 0,
  usage_error = 1,
  source_error = 2,       // the source cannot be opened or read
  overwrite_refused = 3,  // the target exists and may not be replaced
  // The target can never take the bytes, which is told before any is
  // written: the source itself, a folder, a name the system will not follow,
  // a file the user may not write. The same status as a failed write.
  target_refused = 4,
  write_failed = 4,      // the target (or the screen) could not be written
  out_of_memory = 4,     // memory ran out: nothing could be written either
  key_not_a_number = 5,  // a key without a digit: file mode would copy the file as it is
};

}  // namespace file_cipher
