// Internal helpers of the wire codec, shared by the client and its tests.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kivrel::api {

// One JSON value from the start of `body`; whatever follows it is ignored.
Result<nlohmann::ordered_json> ParseFirstValue(std::string_view body);
// `body` must be exactly one JSON value (white space around it allowed).
Result<nlohmann::ordered_json> ParseWhole(std::string_view body);
// `s` with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUTF8(std::string_view s);

}  // namespace kivrel::api
