// UTF-8 <-> UTF-16 for the Windows API, whose wide calls are the only ones
// that take every file name (narrow ones go through the ANSI code page).
// Built for Windows only (wide_windows.cpp).
#pragma once

#include <cstdint>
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

// A Windows file time (100 ns ticks since 1601) as Unix seconds, rounded
// down, and nanoseconds.
struct UnixTime {
  int64_t Seconds = 0;
  int32_t Nanos = 0;
};
inline UnixTime UnixTimeOfTicks(uint64_t ticks) {
  constexpr int64_t kTicksTo1970 = 116444736000000000;
  const int64_t t = static_cast<int64_t>(ticks) - kTicksTo1970;
  int64_t sec = t / 10000000, rest = t % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --sec;
  }
  return UnixTime{sec, static_cast<int32_t>(rest * 100)};
}
// For a FILETIME, without <windows.h> here.
template <class FileTime>
UnixTime UnixTimeOf(const FileTime& ft) {
  return UnixTimeOfTicks((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace kivrel
