/*
 * Tests the periodic sync scheduler through its public calls. Scheduler::PeriodFor turns an
 * interval in minutes into a period. A scheduler from Scheduler::New takes a busy check, a logger
 * and a callback, and is started, stopped and awaited with WaitStopped. SetMinuteForTesting
 * shrinks the minute so that ticks come within milliseconds. Assertions read the logger's messages
 * and the times recorded by the callback, and each test waits with WaitStopped before its captured
 * locals go out of scope.
 */
#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/logger.h"

namespace kivrel::scheduler {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;  // generous upper bound for anything awaited

// Copies each entry's Message in the order GetLogs returns them, so tests can compare whole log
// lines.
std::vector<std::string> Messages(const logger::Logger& log) {
  std::vector<std::string> out;
  for (const auto& e : log.GetLogs()) out.push_back(e.Message);
  return out;
}

// Counts exact whole-message matches, not substrings, so a line with extra text is not counted.
long Count(const logger::Logger& log, const std::string& message) {
  const auto all = Messages(log);
  return std::count(all.begin(), all.end(), message);
}

// Polls pred every 5 ms until kBound has passed, then checks once more so that a condition turning
// true at the deadline still counts; returns false only on timeout.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto deadline = Clock::now() + kBound;
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Records the times at which the callback ran.
struct Calls {
  // Guards at, because Add runs on the scheduler's thread while the test thread reads Size and At.
  std::mutex mu;
  std::vector<Clock::time_point> at;

  void Add() {
    std::lock_guard lock(mu);
    at.push_back(Clock::now());
  }
  size_t Size() {
    std::lock_guard lock(mu);
    return at.size();
  }
  Clock::time_point At(size_t i) {
    std::lock_guard lock(mu);
    // Uses at() so that reading a call that never happened throws instead of reading past the end.
    return at.at(i);
  }
};

TEST(SchedulerTest, PeriodIsIntervalTimesMinuteAndNeverZeroOrNegative) {
  struct Case {
    int64_t minutes;
    std::chrono::nanoseconds want;
  };
  // A want of zero means only positivity is checked; 1 min gives 60 s, 30 gives 30 min, and 0 or
  // -4 both fall back to 15 min.
  const std::vector<Case> cases = {
      {1, 60s}, {0, 15min}, {-4, 15min}, {30, 30min}, {153'722'868, std::chrono::nanoseconds(0)}};
  for (const auto& c : cases) {
    const auto got = Scheduler::PeriodFor(c.minutes, 1min);
    if (c.want.count() > 0) {
      EXPECT_EQ(got, c.want) << c.minutes;
    }
    EXPECT_GT(got.count(), 0) << c.minutes;
  }
  // The huge values must still yield a period of at least fifty years, and adding it to now must
  // not wrap around to an earlier time.
  for (int64_t huge : {int64_t{153'722'868}, std::numeric_limits<int64_t>::max()}) {
    const auto period = Scheduler::PeriodFor(huge, 1min);
    EXPECT_GE(period, std::chrono::hours(24 * 365 * 50)) << huge;
    const auto now = Clock::now();
    EXPECT_GT(now + period, now) << "deadline overflows for " << huge;
  }
}

TEST(SchedulerTest, StartLineShowsEffectiveMinutes) {
  // Non-positive intervals are shown as the 15 minutes actually used; the log must hold exactly
  // the start line and the stop line, with no trigger in between.
  for (auto [given, shown] : std::vector<std::pair<int64_t, int64_t>>{{0, 15}, {-1, 15}, {7, 7}}) {
    auto log = logger::Logger::New(100, nullptr);
    auto s = Scheduler::New(nullptr, log, nullptr);
    s->Start(Context::Background(), given);
    s->Stop();
    ASSERT_TRUE(s->WaitStopped(kBound));
    EXPECT_EQ(Messages(*log), (std::vector<std::string>{
                                  "[scheduler] started \u2014 interval: " + std::to_string(shown) + " min",
                                  "[scheduler] stopped"}));
  }
}

TEST(SchedulerTest, FirstTriggerComesOnePeriodAfterStart) {
  // With the minute shrunk to 300 ms and an interval of 1, the period is 300 ms, so the first call
  // may come no sooner than 300 ms after Start.
  constexpr auto kMinute = 300ms;
  auto log = logger::Logger::New(100, nullptr);
  Calls calls;
  auto s = Scheduler::New([] { return false; }, log, [&] { calls.Add(); });
  s->SetMinuteForTesting(kMinute);
  const auto start = Clock::now();
  s->Start(Context::Background(), 1);
  ASSERT_TRUE(Eventually([&] { return calls.Size() >= 2; }));
  s->Stop();
  ASSERT_TRUE(s->WaitStopped(kBound));

  EXPECT_GE(calls.At(0) - start, kMinute);
  // Half a period is allowed because grid ticks may shift slightly; a gap near zero would mean the
  // calls ran back to back.
  EXPECT_GE(calls.At(1) - calls.At(0), kMinute / 2);  // ticks on a grid, not back to back
  const auto lines = Messages(*log);
  EXPECT_EQ(lines.front(), "[scheduler] started \u2014 interval: 1 min");
  EXPECT_EQ(lines.back(), "[scheduler] stopped");
  EXPECT_GE(Count(*log, "[scheduler] triggering scheduled sync"), 2);
}

TEST(SchedulerTest, SkipsTicksWhileEngineSyncsAndTriesAgainOnTheNext) {
  auto log = logger::Logger::New(100, nullptr);
  std::atomic<bool> syncing{true};
  Calls calls;
  // The busy check is asked on each tick; while it returns true the tick is logged as skipped and
  // the callback does not run.
  auto s = Scheduler::New([&] { return syncing.load(); }, log, [&] { calls.Add(); });
  s->SetMinuteForTesting(50ms);
  s->Start(Context::Background(), 1);

  ASSERT_TRUE(
      Eventually([&] { return Count(*log, "[scheduler] skipping \u2014 sync already in progress") >= 2; }));
  EXPECT_EQ(calls.Size(), 0u);
  EXPECT_EQ(Count(*log, "[scheduler] triggering scheduled sync"), 0);

  // Clearing the flag lets the very next tick trigger, since skipped ticks are not retried early.
  syncing = false;
  ASSERT_TRUE(Eventually([&] { return calls.Size() >= 1; }));
  s->Stop();
  ASSERT_TRUE(s->WaitStopped(kBound));
}

TEST(SchedulerTest, WithoutCallbackStillLogsEachTrigger) {
  auto log = logger::Logger::New(100, nullptr);
  // A null callback still produces the trigger line on each tick.
  auto s = Scheduler::New(nullptr, log, nullptr);
  s->SetMinuteForTesting(20ms);
  s->Start(Context::Background(), 1);
  ASSERT_TRUE(Eventually([&] { return Count(*log, "[scheduler] triggering scheduled sync") >= 2; }));
  s->Stop();
  ASSERT_TRUE(s->WaitStopped(kBound));
}

TEST(SchedulerTest, TicksDoNotPileUpBehindASlowCallback) {
  constexpr auto kPeriod = 200ms;
  auto log = logger::Logger::New(100, nullptr);
  Calls calls;
  Clock::time_point firstReturned;
  auto s = Scheduler::New(nullptr, log, [&] {
    calls.Add();
    if (calls.Size() == 1) {
      // The first call sleeps 5.5 periods, so five grid ticks fall due while the callback is busy.
      std::this_thread::sleep_for(kPeriod * 5 + kPeriod / 2);  // five ticks fall due meanwhile
      firstReturned = Clock::now();
    }
  });
  s->SetMinuteForTesting(kPeriod);
  s->Start(Context::Background(), 1);
  ASSERT_TRUE(Eventually([&] { return calls.Size() >= 3; }));
  s->Stop();
  ASSERT_TRUE(s->WaitStopped(kBound));

  // One tick stayed pending and came at once; the others were dropped, so the
  // third call waits for the next tick of the grid instead of following at once.
  EXPECT_LT(calls.At(1) - firstReturned, kPeriod * 5);
  // A quarter period is the margin showing that the third call waited for a fresh grid tick.
  EXPECT_GE(calls.At(2) - firstReturned, kPeriod / 4);
}

TEST(SchedulerTest, CancellingTheContextStopsLikeStop) {
  auto log = logger::Logger::New(100, nullptr);
  Calls calls;
  auto s = Scheduler::New(nullptr, log, [&] { calls.Add(); });
  // A one-minute period keeps any tick from coming before the cancel, so the callback count stays
  // zero.
  s->SetMinuteForTesting(1min);
  Context parent;
  s->Start(parent, 1);
  parent.Cancel();
  ASSERT_TRUE(s->WaitStopped(kBound));
  // Stop after the loop has ended is harmless and logs no second stopped line, even when called
  // twice.
  s->Stop();  // nothing left to stop
  s->Stop();
  EXPECT_EQ(Count(*log, "[scheduler] stopped"), 1);
  EXPECT_EQ(calls.Size(), 0u);
}

TEST(SchedulerTest, StopDoesNotWaitForARunningCallback) {
  auto log = logger::Logger::New(100, nullptr);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  // The callback signals entry and then blocks until release is set, holding the scheduler loop
  // inside it.
  auto s = Scheduler::New(nullptr, log, [&] {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  s->SetMinuteForTesting(10ms);
  s->Start(Context::Background(), 1);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return entered; }));
  }
  s->Stop();  // returns although the loop is stuck in the callback
  // The stopped line is written only when the loop itself exits, which cannot happen while the
  // callback is blocked.
  EXPECT_EQ(Count(*log, "[scheduler] stopped"), 0);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(s->WaitStopped(kBound));
  EXPECT_EQ(Count(*log, "[scheduler] stopped"), 1);
}

}  // namespace
}  // namespace kivrel::scheduler
