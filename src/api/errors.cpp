/*
 * Reads back the kind marks that WithKind puts on an Error, answering what kind of failure it was,
 * how long a slow-down asks to wait and whether the server refused the request, and parses
 * Retry-After values. Each reader looks only at the error FirstWithKind returns; a cancelled error
 * is reported as canceled whatever its marks.
 */
#include "api/errors.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>

namespace kivrel::api {

ErrorClass ClassifyError(const Error& error) {
  if (error.IsCanceled()) return {std::string(kCanceled), error.message()};
  const Error* marked = error.FirstWithKind();
  return {marked != nullptr ? marked->kind() : std::string(kOther), error.message()};
}

std::optional<std::chrono::seconds> SlowDownOf(const Error& error) {
  const Error* marked = error.FirstWithKind();
  if (marked == nullptr || marked->kind() != kSlowDown) return std::nullopt;
  // The stored wait is clamped, so 90 gives 60 seconds and a negative value gives 0.
  return std::chrono::seconds(std::clamp<int64_t>(marked->kindValue(), 0, kMaxSlowDown.count()));
}

bool RefusedByServer(const Error& error) {
  const Error* marked = error.FirstWithKind();
  if (marked == nullptr) return false;
  // Answers with an error status carry it, but a slow-down carries its wait.
  return marked->kind() == kSlowDown || marked->kindValue() >= 400;
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t secs = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
    // A run of digits too long for uint64_t is read as the longest wait rather than as malformed.
    if (ec == std::errc::result_out_of_range) return kMaxSlowDown;
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(std::min<uint64_t>(secs, kMaxSlowDown.count()));
  }
  // curl_getdate reads the three date forms HTTP allows.
  time_t at = curl_getdate(std::string(value).c_str(), nullptr);
  if (at == -1) return std::nullopt;
  auto wait = std::chrono::system_clock::from_time_t(at) - now;
  // Rounding up keeps a partial second from becoming no wait: 1.2 seconds gives 2, and a past date
  // goes negative and is clamped to 0.
  auto secs = std::chrono::ceil<std::chrono::seconds>(wait);
  return std::clamp(secs, std::chrono::seconds(0), kMaxSlowDown);
}

Error WithKind(Error error, std::string_view kind, int64_t value) {
  error.SetKind(std::string(kind), value);
  return error;
}

}  // namespace kivrel::api
