/*
 * Builds a random UUID from 16 random bytes with the version and variant bits forced. It is
 * written as 32 lower-case hex digits, with dashes before bytes 4, 6, 8 and 10 (groups of
 * 8-4-4-4-12).
 */
#include "common/random.h"

#include <array>
#include <cstdint>

namespace kivrel {

std::string NewUUID() {
  std::array<uint8_t, 16> b{};
  RandomBytes(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace kivrel
