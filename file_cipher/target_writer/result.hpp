// SPDX-License-Identifier: MIT
#pragma once

#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace file_cipher {

// Why the writer stops where the system itself reported nothing wrong.
enum class writer_error {
  refused = 1,  // the target can never take the bytes
  changed,      // the name no longer leads to the file that was asked about
};

const std::error_category& writer_category();

inline std::error_code make_error_code(writer_error error) {
  return {static_cast<int>(error), writer_category()};
}

}  // namespace file_cipher

template <>
struct std::is_error_code_enum<file_cipher::writer_error> : std::true_type {};

namespace file_cipher {

// What a step inside the writer gives: a value, or the error that stopped
// it. `result<>` is a step that gives nothing but how it went.
template <typename T = std::monostate>
class [[nodiscard]] result {
 public:
  result() = default;
  // A value is a success, an error a failure: each stands for the result.
  // cppcheck-suppress noExplicitConstructor
  result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // cppcheck-suppress noExplicitConstructor
  result(std::error_code error) : error_(error) {}  // NOLINT(google-explicit-constructor)
  // cppcheck-suppress noExplicitConstructor
  result(writer_error error) : error_(error) {}  // NOLINT(google-explicit-constructor)
  // cppcheck-suppress noExplicitConstructor
  result(std::errc error)
      : error_(std::make_error_code(error)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return !error_; }
  [[nodiscard]] const std::error_code& error() const { return error_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }

 private:
  T value_{};
  std::error_code error_;
};

}  // namespace file_cipher
