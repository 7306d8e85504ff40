// Timer of the "scheduled" sync mode: wakes every interval and, unless a sync
// is already running, calls the trigger callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/context.h"
#include "common/task_group.h"

namespace kivrel::logger {
class Logger;
}

namespace kivrel::scheduler {

using TriggerCallback = std::function<void()>;
// Answers whether the engine is in the middle of a run; asked on every tick.
using SyncingProbe = std::function<bool()>;

// The probe for an engine: its status's IsSyncing, asked afresh on each tick.
template <typename EngineT>
SyncingProbe EngineProbe(std::shared_ptr<EngineT> engine) {
  return [engine = std::move(engine)] { return engine && engine->GetStatus().IsSyncing; };
}

class Scheduler {
 public:
  // The probe is usually EngineProbe(engine); probe and callback may be
  // empty. `log` is required (Logger::Null() for none).
  static std::shared_ptr<Scheduler> New(SyncingProbe engine, std::shared_ptr<logger::Logger> log,
                                        TriggerCallback callback);

  // Starts the loop on a task of its own and returns at once. Intervals of 0
  // or less mean 15 minutes. Meant to be called once per scheduler.
  void Start(const Context& ctx, int64_t intervalMinutes);
  // Cancels the loop without waiting for it to end.
  void Stop();

  // Length of one "minute" of the interval. Tests shorten it; the product
  // never changes it. Must be called before Start; clamped to (0, 1 min].
  void SetMinuteForTesting(std::chrono::nanoseconds minute);
  // Waits until the loop task has logged its last line; false on time-out or
  // when the loop was never started.
  bool WaitStopped(std::chrono::steady_clock::duration timeout) const;

  // Period of the ticker for an interval, never zero or negative.
  static std::chrono::nanoseconds PeriodFor(int64_t intervalMinutes, std::chrono::nanoseconds minute);

 private:
  Scheduler(SyncingProbe engine, std::shared_ptr<logger::Logger> log, TriggerCallback callback);

  SyncingProbe engine_;
  std::shared_ptr<logger::Logger> log_;
  TriggerCallback callback_;
  std::optional<Context> loopContext_;  // cancelling it stops the loop

  std::chrono::nanoseconds minute_{std::chrono::minutes(1)};
  bool started_ = false;
  TaskGroup loopTask_;
  mutable std::mutex mu_;  // guards loopContext and started_ against Start/Stop from different tasks
};

}  // namespace kivrel::scheduler
