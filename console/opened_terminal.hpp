// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "console/charset.hpp"

namespace console {

// A terminal or a Windows console that the program opened itself, as a file
// named on the command line (/dev/tty, CON, CONOUT$): it is shown data as
// display mode shows it, in its own character set, never a control byte but
// the line feed. The handle is a descriptor, or a Windows HANDLE.
class opened_terminal {
 public:
  // Nothing when `handle` is no terminal or console.
  static std::optional<opened_terminal> of(std::intptr_t handle);
  // False when the write failed.
  [[nodiscard]] bool show(std::span<const char> data) const;

 private:
  opened_terminal(std::intptr_t handle, encoding charset) : handle_(handle), charset_(charset) {}

  std::intptr_t handle_;
  encoding charset_;  // UTF-8 for a Windows console, written in UTF-16
};

}  // namespace console
