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
#include <tuple>
#include <utility>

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

// A record's field with its JSON key. One tuple of these serves both reading
// and writing a record, so the two keep the same keys.
template <typename T, typename M>
struct Member {
  std::string_view key;
  M T::*field;
};
template <typename T, typename M>
Member(const char*, M T::*) -> Member<T, M>;

// fn(key, field) for each member of `members`, on `rec`'s fields in order.
template <typename Rec, typename Members, typename Fn>
void ForEachMember(Rec& rec, const Members& members, Fn&& fn) {
  std::apply([&](const auto&... m) { (fn(m.key, rec.*(m.field)), ...); }, members);
}

// `rec` as a JSON object of its members; an empty optional becomes null.
template <typename Json, typename Rec, typename Members>
Json MembersToJson(const Rec& rec, const Members& members) {
  Json j = Json::object();
  ForEachMember(rec, members, [&](std::string_view key, const auto& value) {
    auto& slot = j[std::string(key)];
    if constexpr (requires { value.has_value(); }) {
      if (value) slot = *value;
    } else {
      slot = value;
    }
  });
  return j;
}

}  // namespace kivrel::json_fields
