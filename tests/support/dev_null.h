#pragma once

#include <cstdio>

namespace kivrel::testing {

// A stream for the activity log's mirror lines that nobody reads.
inline std::FILE* devNull() {
#ifdef _WIN32
  static std::FILE* f = std::fopen("NUL", "w");
#else
  static std::FILE* f = std::fopen("/dev/null", "w");
#endif
  return f;
}

}  // namespace kivrel::testing
