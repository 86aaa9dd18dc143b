// SPDX-License-Identifier: MIT
#include "console/memory_reserve.hpp"

#include <cstdlib>
#include <new>
#include <utility>

namespace console {
namespace {

// Room for the exception and for whatever unwinding to main asks of the heap.
constexpr std::size_t reserve_size = std::size_t{16} * 1024;

void* reserve = nullptr;
std::new_handler previous = nullptr;

void give_back_and_throw() {
  std::free(std::exchange(reserve, nullptr));
  throw std::bad_alloc();
}

}  // namespace

memory_reserve::memory_reserve() {
  reserve = std::malloc(reserve_size);
  held_ = reserve != nullptr;
  if (held_) previous = std::set_new_handler(give_back_and_throw);
}

memory_reserve::~memory_reserve() {
  if (held_) std::set_new_handler(previous);
  std::free(std::exchange(reserve, nullptr));
}

}  // namespace console
