// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace console {

// Which file a handle or a name leads to: its volume and its id there, the
// same whatever name or drive letter reaches it.
std::optional<FILE_ID_INFO> identity_of(HANDLE handle);

// The name is opened, for its attributes alone, only where it names a file
// in a folder of a volume: opening a named pipe connects to it and takes an
// instance from its server, and a device may change as it is opened. Those
// have no identity here.
std::optional<FILE_ID_INFO> identity_of(const std::filesystem::path& path);

// The name in full, as the system would open it; a device's reserved name
// (CON, COM1, NUL) comes back as \\.\CON, \\.\COM1, \\.\NUL. Empty where the
// system cannot say.
std::wstring full_name(const std::filesystem::path& path);

// One file: the same id on the same volume. Wine gives no volume (0) for a
// handle the program inherited, such as a redirected standard stream.
bool same_identity(const FILE_ID_INFO& a, const FILE_ID_INFO& b);

}  // namespace console
