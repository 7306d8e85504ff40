// Reading fields of parsed JSON documents (nlohmann::json or ordered_json):
// key lookup without regard to ASCII case, whole numbers checked against the
// int64 range, library messages without their tags. Each caller words its
// own errors.
#pragma once

#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

namespace kivrel::json_fields {

// ASCII only, whatever the process locale.
inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of the last key of `obj` equal to `key` ignoring ASCII case, or
// nullptr (also when `obj` is not an object).
template <typename Json>
const Json* FindFold(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

enum class IntRead { Ok, NotWhole, OutOfRange };

// A whole JSON number that fits int64 into `out`; fractions and other kinds
// are NotWhole, `out` is left alone unless Ok.
template <typename Json>
IntRead ReadInt64(const Json& v, int64_t& out) {
  if (!v.is_number_integer()) return IntRead::NotWhole;
  if (v.is_number_unsigned()) {
    const auto u = v.template get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return IntRead::OutOfRange;
    out = static_cast<int64_t>(u);
    return IntRead::Ok;
  }
  out = v.template get<int64_t>();
  return IntRead::Ok;
}

// nlohmann's exception text without its "[json.exception.x.y] " tag.
inline std::string ExceptionText(const std::exception& e) {
  std::string_view s = e.what();
  if (s.starts_with("[json.exception")) {
    if (auto pos = s.find("] "); pos != std::string_view::npos) s.remove_prefix(pos + 2);
  }
  return std::string(s);
}

}  // namespace kivrel::json_fields
