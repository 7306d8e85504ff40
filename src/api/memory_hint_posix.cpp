/*
 * Advises transparent huge pages for the 2 MiB-aligned stretch lying wholly inside a string's
 * capacity, for capacities of at least 8 MiB.
 */
#include <sys/mman.h>

#include <cstdint>

#include "api/memory_hint.h"

namespace kivrel::api {

void AdviseHugePages(std::string& s) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (s.capacity() < 4 * kHuge) return;
  auto begin = reinterpret_cast<uintptr_t>(s.data());
  uintptr_t lo = (begin + kHuge - 1) & ~(kHuge - 1);
  uintptr_t hi = (begin + s.capacity()) & ~(kHuge - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

}  // namespace kivrel::api
