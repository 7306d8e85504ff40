#include "app/transfer_rate.h"

#include <algorithm>
#include <cmath>

namespace kivrel::app {

void TransferRate::Add(Clock::time_point now, int64_t bytes, int64_t files) {
  // Reports come per file; samples closer than this only replace the newest.
  constexpr std::chrono::milliseconds kStep{100};
  if (samples_.size() >= 2 && now - samples_[samples_.size() - 2].at < kStep) {
    samples_.back() = Sample{now, bytes, files};
  } else {
    samples_.push_back(Sample{now, bytes, files});
  }
  while (samples_.size() > 2 && samples_[1].at <= now - kWindow) samples_.pop_front();
}

std::optional<double> TransferRate::perSecond(int64_t Sample::*member) const {
  if (samples_.size() < 2) return std::nullopt;
  const auto span = samples_.back().at - samples_.front().at;
  if (span < kMinSpan) return std::nullopt;
  const double seconds = std::chrono::duration<double>(span).count();
  return static_cast<double>(std::max<int64_t>(samples_.back().*member - samples_.front().*member, 0)) /
         seconds;
}

int64_t TransferRate::BytesPerSecond() const {
  return static_cast<int64_t>(std::llround(perSecond(&Sample::bytes).value_or(0)));
}

std::optional<int64_t> TransferRate::SecondsLeft(int64_t bytesLeft, int64_t filesLeft) const {
  if (bytesLeft <= 0 && filesLeft <= 0) return 0;
  // Many small files go at the pace of files, a few large ones at the pace
  // of bytes: the slower of the two known estimates holds.
  std::optional<double> left;
  auto consider = [&](int64_t amount, std::optional<double> rate) {
    if (amount <= 0 || !rate || *rate <= 0) return;
    left = std::max(left.value_or(0), static_cast<double>(amount) / *rate);
  };
  consider(bytesLeft, perSecond(&Sample::bytes));
  consider(filesLeft, perSecond(&Sample::files));
  if (!left) return std::nullopt;
  return static_cast<int64_t>(std::ceil(*left));
}

}  // namespace kivrel::app
