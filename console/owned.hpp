// SPDX-License-Identifier: MIT
#pragma once

#include <utility>

namespace console {

// What the system gave for an open file, closed when the object goes.
// `System` says what stands for none, whether a value is one, and how it is
// closed.
template <typename System>
class owned {
 public:
  using value_type = typename System::value_type;

  owned() = default;
  explicit owned(value_type value) : value_(value) {}
  ~owned() { reset(); }
  owned(owned&& other) noexcept : value_(other.release()) {}
  owned& operator=(owned&& other) noexcept {
    reset(other.release());
    return *this;
  }
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;

  [[nodiscard]] value_type get() const { return value_; }
  explicit operator bool() const { return System::valid(value_); }
  value_type release() { return std::exchange(value_, System::none()); }
  void reset(value_type value = System::none()) {
    if (*this) System::close(value_);
    value_ = value;
  }
  // Closing is where a file system may report a write that failed late.
  bool close() { return System::close(release()); }

 private:
  value_type value_ = System::none();
};

}  // namespace console
