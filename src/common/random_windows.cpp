// <bcrypt.h> needs the types of <windows.h> first.
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#include "common/random.h"

namespace kivrel {

void RandomBytes(uint8_t* out, size_t n) {
  // The system's preferred generator cannot fail once the process runs; if
  // it ever did, an ID made of zeros would clash, so stop instead.
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();
}

}  // namespace kivrel
