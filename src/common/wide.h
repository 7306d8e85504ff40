// UTF-8 <-> UTF-16 for the Windows API, whose wide calls are the only ones
// that take every file name (narrow ones go through the ANSI code page).
// Built for Windows only (wide_windows.cpp).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel {

// Invalid input becomes U+FFFD rather than failing.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// Windows' text for a system error code, lower-case first letter, no final
// period: "the system cannot find the file specified".
std::string SystemErrorText(unsigned long code);

// "op path: reason" for a failed Windows call, as ErrnoError for errno.
Error SystemError(std::string_view op, std::string_view path, unsigned long code);

}  // namespace kivrel
