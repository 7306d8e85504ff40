// Operating-system error texts in the program's style: lower case, and safe
// to build from any thread (strerror is not).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel {

// The system's text for `err` with its first letter lowered ("no such file or directory").
std::string ErrnoText(int err);

// "op path: reason", the shape of every failed file-system call's error.
Error ErrnoError(std::string_view op, std::string_view path, int err);

// A message from a library that capitalises its first word, in our style;
// acronyms ("TLS", "URL") keep their case.
std::string LowerFirst(std::string text);

}  // namespace kivrel
