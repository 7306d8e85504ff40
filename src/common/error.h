// Errors are values: a short lower-case message, an optional wrapped cause and
// whether the failure is a cancellation. Wrapping keeps the cause reachable so
// callers can ask "is this, or does this wrap, a cancellation".
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kivrel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // The error every cancelled Context reports.
  static Error Canceled();

  // "prefix: cause.message()", with cause kept reachable.
  static Error Wrap(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  const std::string& what() const { return message_; }
  // The wrapped inner error, or nullptr.
  const Error* cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& Root() const;
  // True when this error or any error it wraps is a cancellation.
  bool IsCanceled() const;

  // A machine-readable kind with a number that goes with it, for callers
  // that must branch on what failed without reading the text.
  Error& SetKind(std::string kind, int64_t value = 0);
  const std::string& kind() const { return kind_; }
  int64_t kindValue() const { return kindValue_; }
  // This error or the first error it wraps that has a kind, or nullptr.
  const Error* FirstWithKind() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool canceled_ = false;
  std::string kind_;
  int64_t kindValue_ = 0;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return Fail(fmt::format(format, std::forward<Args>(args)...));
}

// Wraps the cause as "prefix: cause", the ": %w" manner.
inline std::unexpected<Error> FailWrap(std::string_view prefix, Error cause) {
  return std::unexpected<Error>(Error::Wrap(prefix, std::move(cause)));
}

}  // namespace kivrel

// Early return of a failed Result or Status from a function returning any Result.
#define KIVREL_TRY(expr)                                                                  \
  do {                                                                                    \
    auto&& kivrel_try_result_ = (expr);                                                   \
    if (!kivrel_try_result_)                                                              \
      return ::std::unexpected<::kivrel::Error>(::std::move(kivrel_try_result_).error()); \
  } while (false)

#define KIVREL_CONCAT_INNER(a, b) a##b
#define KIVREL_CONCAT(a, b) KIVREL_CONCAT_INNER(a, b)

// `KIVREL_TRY_ASSIGN(auto x, Compute());` declares or assigns the value, or
// returns the failure.
#define KIVREL_TRY_ASSIGN(lhs, expr) \
  KIVREL_TRY_ASSIGN_IMPL(KIVREL_CONCAT(kivrel_try_value_, __LINE__), lhs, expr)
// `tmp` names a variable and `lhs` may be a declaration: neither can take
// parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KIVREL_TRY_ASSIGN_IMPL(tmp, lhs, expr)                                   \
  auto tmp = (expr);                                                             \
  if (!tmp) return ::std::unexpected<::kivrel::Error>(::std::move(tmp).error()); \
  lhs = ::std::move(*tmp)
// NOLINTEND(bugprone-macro-parentheses)

template <>
struct fmt::formatter<kivrel::Error> : fmt::formatter<std::string_view> {
  auto format(const kivrel::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
