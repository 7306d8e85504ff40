/*
 * Turns errno values into lower-case text through the per-thread-buffer strerror variants and
 * shapes them into "op path: reason" errors.
 */
#include "common/os_error.h"

#include <cstring>

#include <fmt/format.h>

namespace kivrel {

namespace {

// strerror_r comes in two shapes; overloads pick whichever this libc has.
[[maybe_unused]] const char* pickText(int rc, const char* buf) { return rc == 0 ? buf : "unknown error"; }
// Matches the GNU strerror_r, which returns the text itself, not necessarily in `buf`. The int
// overload matches the XSI form, where 0 means `buf` was filled.
[[maybe_unused]] const char* pickText(const char* text, const char* /*buf*/) { return text; }

}  // namespace

std::string LowerFirst(std::string text) {
  const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Only a capital followed by a non-capital is lowered, so "No such file" becomes "no such file"
  // while "TLS error" stays. A lone capital letter is lowered by the next check.
  if (text.size() > 1 && isUpper(text[0]) && !isUpper(text[1]))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  if (text.size() == 1 && isUpper(text[0])) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string ErrnoText(int err) {
  char buf[256] = {};
#ifdef _WIN32
  if (strerror_s(buf, sizeof buf, err) != 0) return "unknown error";
  return LowerFirst(buf);
#else
  return LowerFirst(pickText(strerror_r(err, buf, sizeof buf), buf));
#endif
}

Error ErrnoError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, ErrnoText(err)));
}

}  // namespace kivrel
