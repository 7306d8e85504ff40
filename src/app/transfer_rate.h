// The pace of a run over its last few seconds, and the time its known work
// has left at that pace.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace kivrel::app {

class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{5};
  // Less than this much history says nothing about the pace yet.
  static constexpr std::chrono::milliseconds kMinSpan{1000};

  // What the run has done by `now`: content bytes sent, files finished.
  void Add(Clock::time_point now, int64_t bytes, int64_t files);
  // 0 while unknown.
  int64_t BytesPerSecond() const;
  // Whole seconds, rounded up; nothing while the pace is unknown.
  std::optional<int64_t> SecondsLeft(int64_t bytesLeft, int64_t filesLeft) const;

 private:
  struct Sample {
    Clock::time_point at;
    int64_t bytes = 0;
    int64_t files = 0;
  };
  // Per second over the window; nothing when the window is too short.
  std::optional<double> perSecond(int64_t Sample::*member) const;

  std::deque<Sample> samples_;  // oldest first; one just outside the window is kept
};

}  // namespace kivrel::app
