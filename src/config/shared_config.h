// One owner publishes immutable snapshots of the configuration; readers take
// a snapshot where they read the record and keep it for as long as they need
// a consistent view.
#pragma once

#include <memory>
#include <mutex>

#include "config/config.h"

namespace kivrel::config {

class SharedConfig {
 public:
  SharedConfig() : current_(std::make_shared<const Config>(DefaultConfig())) {}
  explicit SharedConfig(Config cfg) : current_(std::make_shared<const Config>(std::move(cfg))) {}

  std::shared_ptr<const Config> Get() const {
    std::lock_guard lock(mu_);
    return current_;
  }

  void Set(Config cfg) {
    auto next = std::make_shared<const Config>(std::move(cfg));
    std::lock_guard lock(mu_);
    current_.swap(next);
    // The old snapshot is released outside the lock (in next's destructor).
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Config> current_;
};

}  // namespace kivrel::config
