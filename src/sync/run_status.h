// What the engine reports of its runs: written by the run's thread, read from
// any thread at any time.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kivrel::sync {

struct SyncStatus {
  bool IsSyncing = false;
  std::optional<std::chrono::system_clock::time_point> LastSyncTime;
  std::optional<std::string> LastError;
  int64_t FilesProcessed = 0;
  int64_t FilesFailed = 0;
};

class RunStatus {
 public:
  SyncStatus Get() const {
    std::lock_guard lock(mu_);
    return status_;
  }
  // A run begins: syncing, with fresh counts.
  void Begin() {
    std::lock_guard lock(mu_);
    status_.IsSyncing = true;
    status_.FilesProcessed = 0;
    status_.FilesFailed = 0;
  }
  void End() {
    std::lock_guard lock(mu_);
    status_.IsSyncing = false;
  }
  // The run went through its folders; `error` replaces the last error when given.
  void Finished(std::optional<std::string> error = std::nullopt) {
    std::lock_guard lock(mu_);
    status_.LastSyncTime = std::chrono::system_clock::now();
    if (error) status_.LastError = std::move(error);
  }
  void SetError(std::string message) {
    std::lock_guard lock(mu_);
    status_.LastError = std::move(message);
  }
  void CountProcessed(int64_t n = 1) {
    std::lock_guard lock(mu_);
    status_.FilesProcessed += n;
  }
  void CountFailed(int64_t n = 1) {
    std::lock_guard lock(mu_);
    status_.FilesFailed += n;
  }

 private:
  mutable std::mutex mu_;
  SyncStatus status_;
};

}  // namespace kivrel::sync
