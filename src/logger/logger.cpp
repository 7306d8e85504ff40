#include "logger/logger.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>

#include "common/escape.h"

namespace kivrel::logger {

std::shared_ptr<Logger> Logger::New(int64_t maxSize, std::FILE* out) {
  return std::make_shared<Logger>(maxSize, out);
}

std::shared_ptr<Logger> Logger::Null() {
  static const std::shared_ptr<Logger> null = [] {
    auto l = std::make_shared<Logger>(1, nullptr);
    l->discard_ = true;
    return l;
  }();
  return null;
}

Logger::Logger(int64_t maxSize, std::FILE* out) : maxSize_(std::max<int64_t>(maxSize, 1)), out_(out) {}

void Logger::log(std::string_view level, std::string_view message) {
  if (discard_) return;
  // Names and server texts end up here: a newline in one must not forge a
  // line, nor an escape sequence reach the terminal.
  std::string text = EscapeControls(message);
  std::unique_lock lock(mu_);
  const auto now = std::chrono::system_clock::now();
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (static_cast<int64_t>(entries_.size()) >= maxSize_) entries_.pop_front();
  entries_.push_back(LogEntry{seconds, LogLevel(level), std::move(text)});

  if (out_ == nullptr) return;
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&t, &local);
  // Written under the lock so the console order is the list order.
  const std::string line = fmt::format("[{:02}:{:02}:{:02}] {}: {}\n", local.tm_hour, local.tm_min,
                                       local.tm_sec, level, entries_.back().Message);
  // Best effort: a console that cannot be written must not stop the program.
  (void)std::fwrite(line.data(), 1, line.size(), out_);
  (void)std::fflush(out_);
}

std::vector<LogEntry> Logger::GetLogs() const {
  std::shared_lock lock(mu_);
  return {entries_.begin(), entries_.end()};
}

void Logger::Clear() {
  std::unique_lock lock(mu_);
  entries_.clear();
}

}  // namespace kivrel::logger
