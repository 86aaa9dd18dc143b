// SPDX-License-Identifier: MIT
#pragma once

namespace console {

// A little memory held from the start for the moment memory runs out. The
// C++ runtime allocates the std::bad_alloc it throws then, and where its own
// emergency room could not be had either (the heap gave nothing at all as
// the program started, under a low `ulimit -v`), it would end the program by
// std::terminate instead. The first allocation that fails gives the reserve
// back and throws. One reserve at a time, held by main.
class memory_reserve {
 public:
  memory_reserve();
  ~memory_reserve();
  memory_reserve(const memory_reserve&) = delete;
  memory_reserve& operator=(const memory_reserve&) = delete;

  // False where not even the reserve could be had: nothing may be
  // allocated, since its failure could not be reported.
  [[nodiscard]] bool held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace console
