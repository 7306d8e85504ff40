#include "scheduler/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

#include "logger/logger.h"

namespace kivrel::scheduler {

namespace {

constexpr int64_t kDefaultMinutes = 15;
// About 100 years: far beyond any useful interval, and small enough that
// "now + period" never overflows the clock's 64-bit nanoseconds.
constexpr int64_t kMaxMinutes = int64_t{100} * 366 * 24 * 60;

}  // namespace

// Outlives the Scheduler when the loop is still winding down after Stop.
struct Scheduler::LoopState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

Scheduler::Scheduler(SyncingProbe engineProbe, std::shared_ptr<logger::Logger> logger, TriggerCallback cb)
    : engine(std::move(engineProbe)), log(std::move(logger)), callback(std::move(cb)) {}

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
  auto state = std::make_shared<LoopState>();
  std::chrono::nanoseconds period;
  {
    std::lock_guard lock(mu_);
    cancelFn = loopCtx;
    loop_ = state;
    period = PeriodFor(minutes, minute_);
  }

  if (log) log->Infof("[scheduler] started \u2014 interval: {} min", minutes);

  // The task keeps its own references so that it may outlive the scheduler.
  auto loop = [loopCtx, period, state, probe = engine, logger = log, cb = callback] {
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
        if (logger) logger->Info("[scheduler] skipping \u2014 sync already in progress");
      } else {
        if (logger) logger->Info("[scheduler] triggering scheduled sync");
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

    if (logger) logger->Info("[scheduler] stopped");
    {
      std::lock_guard lock(state->mu);
      state->done = true;
    }
    state->cv.notify_all();
  };
  try {
    std::thread(std::move(loop)).detach();
  } catch (const std::system_error& e) {
    if (log) log->Errorf("[scheduler] could not start: {}", e.code().message());
  }
}

void Scheduler::Stop() {
  std::optional<Context> cancel;
  {
    std::lock_guard lock(mu_);
    cancel.swap(cancelFn);
  }
  if (cancel) cancel->Cancel();
}

bool Scheduler::WaitStopped(std::chrono::steady_clock::duration timeout) const {
  std::shared_ptr<LoopState> state;
  {
    std::lock_guard lock(mu_);
    state = loop_;
  }
  if (!state) return false;
  std::unique_lock lock(state->mu);
  return state->cv.wait_for(lock, timeout, [&] { return state->done; });
}

}  // namespace kivrel::scheduler
