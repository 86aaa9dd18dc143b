// SPDX-License-Identifier: MIT
#include <windows.h>

#include <iostream>

#include "console/file_identity_windows.hpp"
#include "console/standard_input.hpp"

namespace console {

bool reads_from(const std::istream& in, const std::filesystem::path& path) {
  if (&in != &std::cin) return false;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  // The name is looked at only when standard input is a file or a pipe.
  const DWORD type = GetFileType(input);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return false;
  const auto file = open_to_look_at(path);
  if (!file) return false;
  // A file the program inherited under Wine tells neither its volume nor its
  // name: where it cannot be told from the target, it is taken for it, as
  // the standard output is.
  const sameness found = compare(input, file.get());
  return type == FILE_TYPE_DISK ? found != sameness::different : found == sameness::same;
}

}  // namespace console
