// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "console/signals_posix.hpp"
#include "file_cipher/target/system_posix.hpp"

// The run's own files: the new file beside the target, the staged output and
// the target's old bytes. Each has no name where the file system allows it
// (O_TMPFILE), so that not even a kill can leave it behind; a name one gets
// is removed unless it becomes the target's, also when an ending signal
// cuts the run short.
namespace file_cipher {

// Six letters that make a temporary name unique, another choice each time.
class unique_letters {
 public:
  unique_letters();
  std::string next();

 private:
  unsigned long long seed_ = 0;
};

// The new file beside the target, which takes the target's name at the end.
class pending_file {
 public:
  pending_file() = default;
  ~pending_file() { forget(true); }
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  // Makes the file, readable and writable by its owner only, in `folder`:
  // without a name, or under a temporary one made from `base` where the
  // file system cannot make a file without a name.
  std::error_code make(int folder, const std::string& base);

  [[nodiscard]] int fd() const { return fd_.get(); }
  descriptor& handle() { return fd_; }
  [[nodiscard]] bool named() const { return !name_.empty(); }
  [[nodiscard]] const std::string& name() const { return name_; }

  // A temporary name for a file made without one, for the swap with the
  // target.
  std::error_code name_it();

  // The finished file under `target`'s name, never over a file that stands
  // there: a file that appeared meanwhile is kept and this one fails (EEXIST).
  std::error_code put_as_new(const std::string& target);

  // The name no longer needs removing: it has become the target's, or it
  // goes now (`remove`). False when it could not be removed.
  bool forget(bool remove);

 private:
  template <typename Create>
  std::error_code take_name(Create create);
  template <typename Create>
  bool create_and_mark(Create& create, std::string candidate);

  descriptor fd_;
  int folder_ = -1;
  std::string base_;
  std::string name_;
  std::optional<console::on_ending_signals> guard_;
};

// A file of the run's own for the staged output or the target's old bytes,
// in `folder` (a folder descriptor, or -1 for none) where it allows that,
// else where temporary files go: $TMPDIR, then /tmp. `where` receives the
// folder's name, before the file is made: a file kept by name is never
// left behind by memory that runs out after it was made. It has no name from the start where the
// system allows it; where it has to be made by name, the name goes at once, or, given `keep_name`,
// stays and is stored there, for a caller that holds the ending signals until it removes it.
std::error_code make_own_file(int folder, descriptor& file, std::string* where = nullptr,
                              std::string* keep_name = nullptr);

}  // namespace file_cipher
