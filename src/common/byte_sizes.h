// Byte counts written as `64 * kKiB`: the multiplication happens in size_t,
// so no int product is widened (or overflows) on the way.
#pragma once

#include <cstddef>

namespace kivrel {

inline constexpr size_t kKiB = 1024;
inline constexpr size_t kMiB = 1024 * kKiB;

}  // namespace kivrel
