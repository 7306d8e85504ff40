// How a run answers a server that asks it to slow down (429, or 503 with
// Retry-After): it waits as long as asked, halves the transfers it keeps in
// flight, and gives up once the server has asked a few times in a row.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>

#include "common/error.h"

namespace kivrel::sync {

class SlowDown {
 public:
  // Asks in a row, with no transfer going through between them, before the run stops.
  static constexpr int kMaxAsks = 4;
  static constexpr const char* kMessage = "the server asks us to slow down";

  explicit SlowDown(size_t width) : width_(std::max<size_t>(width, 1)) {}

  // How many transfers may be in flight now.
  size_t Width() const { return width_; }

  // Notes one ask to wait `wait`; true once the run should give up.
  bool Asked(std::chrono::seconds wait) {
    width_ = std::max<size_t>(width_ / 2, 1);
    wait_ = std::max(wait_, wait);
    return ++asksInARow_ >= kMaxAsks;
  }
  // A transfer went through: the server is keeping up again.
  void WentThrough() { asksInARow_ = 0; }

  // The wait owed before the next transfer starts; zero when none. Taking it clears it.
  std::chrono::seconds TakeWait() { return std::exchange(wait_, std::chrono::seconds{0}); }

 private:
  size_t width_;
  int asksInARow_ = 0;
  std::chrono::seconds wait_{0};
};

// True for the error a folder stops with once the server kept asking: the
// other folders would only be asked the same, so the run ends there.
inline bool IsSlowDownStop(const Error& error) { return error.message() == SlowDown::kMessage; }

}  // namespace kivrel::sync
