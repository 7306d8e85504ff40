// Temp directories and a recorder of triggers for the watcher tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "support/temp_dir.h"

namespace kivrel::watcher::testing {

using namespace std::chrono_literals;
inline constexpr auto kBound = std::chrono::seconds(30);  // generous upper bound for awaited things

using TempDir = kivrel::testing::TempDir;

struct Trigger {
  std::string folder;
  std::chrono::steady_clock::time_point at;
};

class Recorder {
 public:
  void Add(const std::string& folder) {
    std::lock_guard lock(mu_);
    got_.push_back({folder, std::chrono::steady_clock::now()});
    cv_.notify_all();
  }
  // Waits until at least n triggers arrived; false after kBound.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [&] { return got_.size() >= n; });
  }
  std::vector<Trigger> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  std::vector<std::string> Folders() {
    std::vector<std::string> out;
    for (const auto& t : Got()) out.push_back(t.folder);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Trigger> got_;
};

}  // namespace kivrel::watcher::testing
