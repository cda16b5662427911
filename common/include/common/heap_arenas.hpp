#pragma once
// Caps glibc's per-thread heaps ("arenas") at half the cores, at least two.
// glibc makes up to eight per core, and a block freed on one arena is reused
// only by threads of that arena: a store scan, whose pool threads take turns
// decoding large batches, then keeps far more memory than it uses at once and
// faults fresh pages in on every arena it touches. Call first thing in main,
// before other threads start.
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace crv {

inline void limit_heap_arenas() {
#if defined(__GLIBC__)
  const unsigned cores = std::thread::hardware_concurrency();
  ::mallopt(M_ARENA_MAX, static_cast<int>(cores / 2 > 2 ? cores / 2 : 2));
#endif
}

}  // namespace crv
