// The activity log: a bounded in-memory list of what the program did, each
// entry mirrored as one line "[HH:MM:SS] level: message" on an output stream
// (stdout unless another is given).
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kivrel::logger {

using LogLevel = std::string;
inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kWarn = "warn";
inline constexpr std::string_view kError = "error";

struct LogEntry {
  int64_t Timestamp = 0;  // whole Unix seconds
  LogLevel Level;
  std::string Message;

  bool operator==(const LogEntry&) const = default;
};

class Logger {
 public:
  // Room for maxSize entries (at least 1). `out` receives the mirror lines; it
  // must outlive the logger.
  static std::shared_ptr<Logger> New(int64_t maxSize, std::FILE* out = stdout);
  // A logger that keeps and prints nothing, for parts that need one and
  // callers that want no log.
  static std::shared_ptr<Logger> Null();

  void Info(std::string_view message) { log(kInfo, message); }
  void Warn(std::string_view message) { log(kWarn, message); }
  void Error(std::string_view message) { log(kError, message); }

  template <typename... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) {
    log(kInfo, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) {
    log(kWarn, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    log(kError, fmt::format(format, std::forward<Args>(args)...));
  }

  // A copy of all entries, oldest first.
  std::vector<LogEntry> GetLogs() const;
  void Clear();

  Logger(int64_t maxSize, std::FILE* out);

 private:
  void log(std::string_view level, std::string_view message);

  mutable std::shared_mutex mu_;
  std::deque<LogEntry> entries_;
  int64_t maxSize_;
  std::FILE* out_;
  bool discard_ = false;
};

}  // namespace kivrel::logger
