// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include "console/screen.hpp"

namespace console {

// Shows `prompt` and reads the key typed after it as a number, the echo off
// meanwhile (see key_echo_off). The number is what `in >> number` leaves: the
// nearer limit when out of range, with `in` still good for the next answer;
// 0 when no digit came, with `in` failed for the rest of the run.
template <typename Number>
Number ask_key(std::istream& in, screen& out, std::string_view prompt);

extern template std::int32_t ask_key(std::istream& in, screen& out, std::string_view prompt);
extern template std::int64_t ask_key(std::istream& in, screen& out, std::string_view prompt);

}  // namespace console
