#pragma once

#include <string>
#include <string_view>

namespace kivrel {

// Lexical cleaning of a '/'-separated path: repeated separators and "."
// elements removed, ".." resolved where it can be, no trailing separator;
// "" becomes ".". Paths are compared byte for byte after this.
std::string CleanPath(std::string_view path);

}  // namespace kivrel
