/*
 * A timer thread sleeps until the run is cancelled or this object ends, then cancels uploads,
 * waiting the grace period first only when the run was cancelled.
 */
#include "sync/upload_grace.h"

namespace kivrel::sync {

UploadGrace::UploadGrace(const Context& run, std::chrono::steady_clock::duration grace)
    : watch_(run.Child()), timer_([this, run, grace] {
        constexpr auto kForever = std::chrono::hours(24 * 365);
        while (watch_.SleepFor(kForever)) {
        }
        if (run.Canceled()) ended_.SleepFor(grace);
        uploads_.Cancel();
      }) {}

UploadGrace::~UploadGrace() {
  ended_.Cancel();
  watch_.Cancel();
  timer_.join();
}

}  // namespace kivrel::sync
