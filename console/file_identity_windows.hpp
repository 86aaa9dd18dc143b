// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "console/owned.hpp"

namespace console {

// A handle that closes itself; empty where nothing was opened.
struct handles {
  using value_type = HANDLE;
  static HANDLE none() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};
using owned_handle = owned<handles>;

// Others may read, write, rename and delete the file meanwhile.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
