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
#if defined(__GLIBC__)
#include <malloc.h>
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

// Large blocks are mapped directly, not taken from malloc: freeing one gives
// its pages back at once, where malloc would keep them for reuse (and, having
// seen a large block freed, would keep later large blocks too), so a scan's
// passing pools would stay resident through the snapshot build.
inline std::size_t mapped_size(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

inline void* allocate(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) {
    // Map one huge page more than needed and cut the block out on a huge
    // page boundary.
    const std::size_t size = mapped_size(bytes);
    void* raw = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > begin) ::munmap(raw, aligned - begin);
    const std::size_t tail = begin + size + kHugePage - (aligned + size);
    if (tail) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, size, MADV_HUGEPAGE);
    return p;
  }
#endif
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

inline void deallocate(void* p, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes >= kHugeFrom) {
    ::munmap(p, mapped_size(bytes));
    return;
  }
#endif
  std::free(p);
}

// Gives the heap's free pages back to the system. Worth calling where a
// phase has just freed much of the ordinary heap and what comes next is
// mostly large blocks (mapped on their own, above), which would never reuse
// those pages: they would only add to the peak.
inline void release_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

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
  void deallocate(T* p, std::size_t n) noexcept { big_alloc::deallocate(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const BigAlloc&, const BigAlloc<U>&) noexcept {
    return true;
  }
};

}  // namespace zentha
