// What kind of failure a client call met, for callers that must say it
// plainly or act on it (slow down, ask for another key) without reading the
// error's text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::api {

// The kinds ClassifyError names.
inline constexpr std::string_view kUnreachable = "unreachable";
inline constexpr std::string_view kRefusedKey = "refused-key";  // 401 or 403
inline constexpr std::string_view kNotDocumentServer = "not-a-document-server";
inline constexpr std::string_view kCertificateNotTrusted = "certificate-not-trusted";
inline constexpr std::string_view kTimedOut = "timed-out";
inline constexpr std::string_view kSlowDown = "slow-down";  // 429, or 503 with Retry-After
inline constexpr std::string_view kCanceled = "canceled";
inline constexpr std::string_view kOther = "other";

// The longest wait a server can ask for.
inline constexpr std::chrono::seconds kMaxSlowDown{60};
// The wait after a 429 that names none.
inline constexpr std::chrono::seconds kDefaultSlowDown{5};

struct ErrorClass {
  std::string kind;    // one of the kinds above
  std::string detail;  // the error's full text
};

ErrorClass ClassifyError(const Error& error);

// How long the server asked us to wait before trying again (at most
// kMaxSlowDown), or nothing when the error is not such a request.
std::optional<std::chrono::seconds> SlowDownOf(const Error& error);

// Whether the server answered the request with an error status, so it made
// nothing of it; false when no answer came or it could not be read.
bool RefusedByServer(const Error& error);

// A Retry-After value: whole seconds, or an HTTP date taken against `now`;
// capped at kMaxSlowDown, a past date being no wait. Nothing when malformed.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// Marks `error` with one of the kinds above.
Error WithKind(Error error, std::string_view kind, int64_t value = 0);

}  // namespace kivrel::api
