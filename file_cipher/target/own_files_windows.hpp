// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "file_cipher/target/system_windows.hpp"

// The run's own files on Windows: the new file beside the target, named
// from the start and removed by the console's control handler too, and the
// staged output, which the system removes when it is closed.
namespace file_cipher {

class pending_file {
 public:
  pending_file() = default;
  ~pending_file() { forget(true); }
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;

  // Makes the file beside `target` (a full name), opened by the program
  // alone and shared for deletion only.
  std::error_code make(const std::filesystem::path& target);

  [[nodiscard]] HANDLE get() const { return file_.get(); }
  [[nodiscard]] const std::wstring& name() const { return name_; }
  // Closed before it is moved: false when closing reported a failure.
  bool close() { return file_.close(); }

  // The name no longer needs removing: it has become the target's, or it
  // goes now (`remove`).
  void forget(bool remove);

 private:
  handle file_;
  std::wstring name_;
  bool handler_installed_ = false;
};

// A file of the run's own for the staged output: in `folder` where it
// allows that, else in the temporary folder; the system removes it when it
// is closed, however the program ends.
std::error_code make_stage(const std::filesystem::path& folder, handle& stage);

}  // namespace file_cipher
