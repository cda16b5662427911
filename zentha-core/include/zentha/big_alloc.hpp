#pragma once
// BigAlloc: an allocator for the store's large flat arrays (fold pools,
// instance lists, index tables). Blocks of a few MiB and more are aligned to
// 2 MiB and marked for transparent huge pages where the system has them: a
// cold scan writes a few hundred MiB of fresh memory, and faulting that in
// 4 KiB pages costs more than the scan's own work. Smaller blocks come from
// the ordinary heap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zentha {

namespace big_alloc {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;
inline constexpr std::size_t kHugeFrom = std::size_t{4} << 20;

// Marks the whole 2 MiB pages inside [p, p + bytes) for huge pages. Only
// memory not yet touched benefits; the advice is a hint and failing it only
// costs speed.
inline void advise_huge_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  auto begin = reinterpret_cast<std::uintptr_t>(p);
  auto end = begin + bytes;
  begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
  end &= ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

inline void* allocate(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    advise_huge_pages(p, rounded);
    return p;
  }
#endif
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

inline void deallocate(void* p) noexcept { std::free(p); }

}  // namespace big_alloc

template <class T>
struct BigAlloc {
  using value_type = T;
  BigAlloc() noexcept = default;
  template <class U>
  BigAlloc(const BigAlloc<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(big_alloc::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { big_alloc::deallocate(p); }
  template <class U>
  friend bool operator==(const BigAlloc&, const BigAlloc<U>&) noexcept {
    return true;
  }
};

}  // namespace zentha
