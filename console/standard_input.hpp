// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <istream>

namespace console {

// `in` is the process's standard input and it reads the file that `path`
// names, by whatever name: a file (`< t`), a pipe or a FIFO (/dev/stdin). A
// terminal or another device is never that file: a terminal named as the
// target shows the bytes among the answers typed on it, as a console does.
[[nodiscard]] bool reads_from(const std::istream& in, const std::filesystem::path& path);

}  // namespace console
