#include "scheduler/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <utility>

#include "logger/logger.h"

namespace kivrel::scheduler {

namespace {

constexpr int64_t kDefaultMinutes = 15;
// About 100 years: far beyond any useful interval, and small enough that
// "now + period" never overflows the clock's 64-bit nanoseconds.
constexpr int64_t kMaxMinutes = int64_t{100} * 366 * 24 * 60;

}  // namespace

Scheduler::Scheduler(SyncingProbe engineProbe, std::shared_ptr<logger::Logger> logger, TriggerCallback cb)
    : engine_(std::move(engineProbe)), log_(std::move(logger)), callback_(std::move(cb)) {}

std::shared_ptr<Scheduler> Scheduler::New(SyncingProbe engineProbe, std::shared_ptr<logger::Logger> logger,
                                          TriggerCallback cb) {
  return std::shared_ptr<Scheduler>(new Scheduler(std::move(engineProbe), std::move(logger), std::move(cb)));
}

void Scheduler::SetMinuteForTesting(std::chrono::nanoseconds minute) {
  std::lock_guard lock(mu_);
  minute_ =
      std::clamp<std::chrono::nanoseconds>(minute, std::chrono::nanoseconds(1), std::chrono::minutes(1));
}

std::chrono::nanoseconds Scheduler::PeriodFor(int64_t intervalMinutes, std::chrono::nanoseconds minute) {
  if (intervalMinutes <= 0) intervalMinutes = kDefaultMinutes;
  intervalMinutes = std::min(intervalMinutes, kMaxMinutes);
  minute = std::clamp<std::chrono::nanoseconds>(minute, std::chrono::nanoseconds(1), std::chrono::minutes(1));
  return minute * intervalMinutes;
}

void Scheduler::Start(const Context& ctx, int64_t intervalMinutes) {
  const int64_t minutes = intervalMinutes <= 0 ? kDefaultMinutes : intervalMinutes;
  Context loopCtx = ctx.Child();
  std::chrono::nanoseconds period;
  {
    std::lock_guard lock(mu_);
    loopContext_ = loopCtx;
    started_ = true;
    period = PeriodFor(minutes, minute_);
  }

  log_->Infof("[scheduler] started \u2014 interval: {} min", minutes);

  // The task keeps its own references so that it may outlive the scheduler.
  auto loop = [loopCtx, period, probe = engine_, logger = log_, cb = callback_] {
    using Clock = std::chrono::steady_clock;
    std::mutex waitMu;
    std::condition_variable_any waitCv;
    const std::stop_token stop = loopCtx.Token();

    auto next = Clock::now() + period;
    bool pending = false;  // a tick fell due while the previous one was handled
    for (;;) {
      if (!pending) {
        std::unique_lock lock(waitMu);
        waitCv.wait_until(lock, stop, next, [] { return false; });
      }
      if (stop.stop_requested()) break;
      pending = false;

      if (probe && probe()) {
        logger->Info("[scheduler] skipping \u2014 sync already in progress");
      } else {
        logger->Info("[scheduler] triggering scheduled sync");
        if (cb) cb();
      }

      // Ticks that fell due meanwhile collapse into one pending tick; the
      // rest are dropped and the grid of tick times is kept.
      next += period;
      const auto now = Clock::now();
      if (next <= now) {
        pending = true;
        next += period * ((now - next) / period + 1);
      }
    }

    logger->Info("[scheduler] stopped");
  };
  if (auto spawned = loopTask_.Spawn("scheduler loop", std::move(loop)); !spawned) {
    log_->Errorf("[scheduler] could not start: {}", spawned.error());
  }
}

void Scheduler::Stop() {
  std::optional<Context> cancel;
  {
    std::lock_guard lock(mu_);
    cancel.swap(loopContext_);
  }
  if (cancel) cancel->Cancel();
}

bool Scheduler::WaitStopped(std::chrono::steady_clock::duration timeout) const {
  {
    std::lock_guard lock(mu_);
    if (!started_) return false;
  }
  return loopTask_.WaitIdle(timeout);
}

}  // namespace kivrel::scheduler
