// UTF-8 checks and the escaped form of text from outside (file names, server
// answers) that goes into log lines and onto a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivrel {

// The length of the well-formed UTF-8 sequence starting at s[i], or 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t Utf8SequenceLength(std::string_view s, size_t i);

bool IsValidUtf8(std::string_view s);

// `s` with control characters shown instead of acted on: "\n", "\r", "\t",
// every other C0 control, DEL, the C1 controls and each byte that is not
// part of valid UTF-8 as "\xNN" (the bytes as found). Everything else is kept.
std::string EscapeControls(std::string_view s);

}  // namespace kivrel
