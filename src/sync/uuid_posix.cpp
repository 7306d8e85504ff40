#include <sodium.h>

#include <mutex>

#include "sync/uuid.h"

namespace kivrel::sync {

void RandomBytes(uint8_t* out, size_t n) {
  static std::once_flag once;
  // Without a successful init randombytes still reads the kernel's source.
  std::call_once(once, [] { [[maybe_unused]] const int rc = sodium_init(); });
  randombytes_buf(out, n);
}

}  // namespace kivrel::sync
