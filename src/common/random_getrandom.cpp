#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "common/random.h"

namespace kivrel {

void RandomBytes(uint8_t* out, size_t n) {
  // Large requests come back in parts; a signal may cut one short. Any other
  // failure would leave predictable bytes behind, so stop instead.
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace kivrel
