#pragma once

#include <string>

namespace kivrel::sync {

// A fresh RFC 4122 version 4 UUID from the system's cryptographic random source,
// in its 36-character lower-case form.
std::string NewUUID();

}  // namespace kivrel::sync
