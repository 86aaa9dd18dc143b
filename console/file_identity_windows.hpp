// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace console {

// A handle that closes itself; empty where nothing was opened.
class owned_handle {
 public:
  owned_handle() = default;
  explicit owned_handle(HANDLE h) : h_(h) {}
  ~owned_handle() {
    if (*this) CloseHandle(h_);
  }
  owned_handle(owned_handle&& other) noexcept : h_(other.h_) { other.h_ = INVALID_HANDLE_VALUE; }
  owned_handle& operator=(owned_handle&& other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  owned_handle(const owned_handle&) = delete;
  owned_handle& operator=(const owned_handle&) = delete;

  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

// The file or folder a name leads to, opened to be looked at and nothing
// more; empty where the name leads to no file in a folder of a volume. A
// name is opened only once the folder it lies in is known to be on a disk,
// whatever its form (X:\…, \\server\share\…, \\?\…, Wine's \\?\unix\…):
// opening a named pipe connects to it and takes an instance from its
// server, and a device may change as it is opened.
owned_handle open_to_look_at(const std::filesystem::path& path);

enum class sameness { same, different, untold };

// Whether two handles on disk files lead to one file. The volume and the
// file's id decide where the system tells the volume. Where it does not
// (Wine gives 0 for a drive it learned of while running, and for a handle
// the program inherited), the final names, what every handle on one file
// shows alike, and the system's own lock table are asked in turn; untold
// where none of them can say.
sameness compare(HANDLE a, HANDLE b);

// The name the system gives the file a handle is open on, resolved through
// links and drive letters; empty where it gives none.
std::wstring final_name(HANDLE h);

// The name in full, as the system would open it; a device's reserved name
// (CON, COM1, NUL) comes back as \\.\CON, \\.\COM1, \\.\NUL. Empty where the
// system cannot say.
std::wstring full_name(const std::filesystem::path& path);

}  // namespace console
