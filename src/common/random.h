// Random numbers and identifiers from the system's cryptographic source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivrel {

// A fresh RFC 4122 version 4 UUID from the system's cryptographic random source,
// in its 36-character lower-case form.
std::string NewUUID();

// Fills `out` from the system's cryptographic random source (one backend per
// platform).
void RandomBytes(uint8_t* out, size_t n);

}  // namespace kivrel
