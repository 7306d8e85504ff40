// Media types by file extension, from a built-in table.
#pragma once

#include <string>
#include <string_view>

namespace kivrel::sync {

// The extension of a path: from the last '.' after the last '/' or '\' to the
// end, dot included; empty when the last element has no dot.
std::string_view FileExtension(std::string_view path);

// The media type for the extension of `path`; ASCII letter case of the extension
// is ignored. "application/octet-stream" when the table has none.
std::string MediaTypeForPath(std::string_view path);

}  // namespace kivrel::sync
