/*
 * Decodes UTF-8 one sequence at a time and uses that decoder to validate text and to escape it for
 * display. IsValidUtf8 fails at the first invalid sequence. EscapeControls steps past an invalid
 * byte one byte at a time, showing it in hex.
 */
#include "common/escape.h"

#include <cstdint>

#include <fmt/format.h>

namespace kivrel {

size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Lead bytes 110xxxxx, 1110xxxx and 11110xxx start two-, three- and four-byte sequences. Any
  // other byte of 0x80 or more, a stray continuation byte included, is invalid.
  if (c < 0x80) return 1;
  size_t len = 0;
  uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of `s` is invalid.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // These are the smallest code points each length may encode, so C0 80 decodes to 0, below 0x80,
  // and is rejected as overlong.
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t len = Utf8SequenceLength(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string EscapeControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [&out](unsigned char b) { out += fmt::format("\\x{:02x}", b); };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t len = Utf8SequenceLength(s, i);
    // Only printable ASCII is copied here; newline, carriage return, tab, other C0 controls and
    // DEL fall to the branches below.
    if (len == 1 && c >= 0x20 && c != 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (len == 0 || len == 1) {
      hex(c);
    } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // U+0080..U+009F: the C1 controls, which some terminals act on.
      hex(c);
      hex(static_cast<unsigned char>(s[i + 1]));
    } else {
      out.append(s.substr(i, len));
    }
    // After an invalid byte the walk advances by one, so the next byte is tried as a fresh
    // sequence start.
    i += len == 0 ? 1 : len;
  }
  return out;
}

}  // namespace kivrel
