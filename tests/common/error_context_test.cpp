#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/context.h"
#include "common/error.h"

namespace kivrel {
namespace {

TEST(Error, WrapKeepsCauseAndCancellation) {
  Error inner = Error::Canceled();
  Error mid = Error::Wrap("failed to execute request", inner);
  Error outer = Error::Wrap("failed to upload a.txt", mid);
  EXPECT_EQ(outer.message(), "failed to upload a.txt: failed to execute request: context canceled");
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->message(), "failed to execute request: context canceled");
  EXPECT_TRUE(outer.IsCanceled());
  EXPECT_EQ(outer.Root().message(), "context canceled");

  Error plain("boom");
  EXPECT_FALSE(Error::Wrap("x", plain).IsCanceled());
  EXPECT_EQ(plain.cause(), nullptr);
}

TEST(Error, KindIsFoundThroughWrapsNearestFirst) {
  Error root("connection refused");
  root.SetKind("unreachable", 7);
  Error mid = Error::Wrap("failed to execute request", root);
  Error outer = Error::Wrap("failed to upload a.txt", mid);
  ASSERT_NE(outer.FirstWithKind(), nullptr);
  EXPECT_EQ(outer.FirstWithKind()->kind(), "unreachable");
  EXPECT_EQ(outer.FirstWithKind()->kindValue(), 7);
  outer.SetKind("other");
  EXPECT_EQ(outer.FirstWithKind()->kind(), "other");
  EXPECT_EQ(Error::Wrap("x", Error("plain")).FirstWithKind(), nullptr);
}

TEST(Error, ResultHelpers) {
  Result<int> r = Failf("file not found: {}", "/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "file not found: /a");
  Status s = FailWrap("failed to save config", Error("disk full"));
  EXPECT_EQ(s.error().message(), "failed to save config: disk full");
  EXPECT_EQ(fmt::format("{}", s.error()), "failed to save config: disk full");
}

TEST(Context, CancelFlowsDownNotUp) {
  Context root;
  Context child = root.Child();
  Context grandchild = child.Child();
  Context sibling = root.Child();

  child.Cancel();
  EXPECT_TRUE(child.Canceled());
  EXPECT_TRUE(grandchild.Canceled());
  EXPECT_FALSE(root.Canceled());
  EXPECT_FALSE(sibling.Canceled());
  ASSERT_FALSE(grandchild.Err());
  EXPECT_TRUE(grandchild.Err().error().IsCanceled());
  EXPECT_EQ(grandchild.Err().error().message(), "context canceled");

  root.Cancel();
  EXPECT_TRUE(sibling.Canceled());
}

TEST(Context, ChildOfCancelledParentStartsCancelled) {
  Context root;
  root.Cancel();
  EXPECT_TRUE(root.Child().Canceled());
}

TEST(Context, SleepWakesOnCancelAndCallbacksRun) {
  Context root;
  Context ctx = root.Child();
  std::atomic<int> calls{0};
  auto sub = ctx.OnCancel([&] { calls++; });
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    root.Cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(std::chrono::minutes(5)));
  canceller.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(Context().SleepFor(std::chrono::milliseconds(1)));
}

// Ending a subscription while its callback runs on the cancelling thread must
// wait for the callback, and wake when it ends: a lost wake-up there once hung
// every cancelled wait of the Windows build.
TEST(Context, SubscriptionEndedDuringItsCallbackWaitsForIt) {
  for (int round = 0; round < 20; ++round) {
    Context ctx;
    std::atomic<bool> running{false}, subscribed{false}, finished{false};
    std::thread subscriber([&] {
      {
        auto sub = ctx.OnCancel([&] {
          running = true;
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          finished = true;
        });
        subscribed = true;
        while (!running) std::this_thread::yield();
      }
      EXPECT_TRUE(finished.load());
    });
    while (!subscribed) std::this_thread::yield();
    ctx.Cancel();
    subscriber.join();
  }
}

}  // namespace
}  // namespace kivrel
