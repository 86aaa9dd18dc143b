#pragma once

namespace file_cipher {

// The exit statuses of file_cipher, one per kind of failure.
enum status : int {
  success = 0,
  usage_error = 1,
  source_error = 2,       // the source cannot be opened or read
  overwrite_refused = 3,  // the target exists and may not be replaced
  write_failed = 4,       // the target (or the screen) cannot be written
  key_not_a_number = 5,   // file mode without a key: it would copy the file as it is
};

}  // namespace file_cipher
