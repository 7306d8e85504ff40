#include <atomic>
#include <chrono>
#include <latch>
#include <memory>

#include <gtest/gtest.h>

#include "common/task_group.h"

namespace kivrel {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroup, WaitsForEveryTaskAndNamesTheStuckOnes) {
  TaskGroup group;
  std::atomic<int> done{0};
  std::latch release(1);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(group.Spawn("quick", [&done] { done.fetch_add(1); }));
  }
  ASSERT_TRUE(group.Spawn("slow call", [&release] { release.wait(); }));
  EXPECT_FALSE(group.WaitIdle(50ms));
  EXPECT_EQ(group.ActiveNames(), std::vector<std::string>{"slow call"});
  release.count_down();
  EXPECT_TRUE(group.WaitIdle(10s));
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(group.Active(), 0u);
}

TEST(TaskGroup, CapturesDieBeforeIdleAndTasksOutliveTheGroup) {
  auto tracked = std::make_shared<int>(1);
  std::weak_ptr<int> watch = tracked;
  auto release = std::make_shared<std::latch>(1);
  {
    TaskGroup group;
    ASSERT_TRUE(group.Spawn("holder", [tracked = std::move(tracked)] {}));
    ASSERT_TRUE(group.WaitIdle(10s));
    EXPECT_TRUE(watch.expired());
    // A task still running when its group goes away finishes safely.
    ASSERT_TRUE(group.Spawn("outlives", [release] { release->wait(); }));
  }
  release->count_down();
}

}  // namespace
}  // namespace kivrel
