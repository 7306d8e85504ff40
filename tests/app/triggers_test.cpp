/*
 * Tests that the app's automatic triggers start syncs: a change seen by the file watcher syncs
 * only the folder it happened in, and the scheduler starts a full sync. Each test writes a config
 * through the AppTest fixture, shortens the trigger timing for the test, starts the app, then
 * waits on the recorded shell events for "sync:auto-triggered" and the run's end, and checks the
 * uploads on the fake server.
 */
#include <thread>

#include "app/app_fixture.h"

namespace kivrel::app::testing {
namespace {

using std::chrono::milliseconds;

TEST_F(AppTest, WatcherChangeTriggersAFolderSync) {
  std::string one = makeFolder("one", {});
  std::string two = makeFolder("two", {});
  writeConfig(configured("watcher", {folder(one), folder(two)}));
  app->SetTriggerTimingForTesting(std::chrono::nanoseconds(0), milliseconds(300));
  startWatching();
  ASSERT_TRUE(app->CurrentServices().fileWatcher);

  writeFile(two + "/new.txt", "hello");
  // Only folder two changed, so the trigger and the end event must both name two, not one.
  int at = shell->WaitForEvent("sync:auto-triggered");
  ASSERT_GE(at, 0);
  EXPECT_EQ(shell->Events()[at].payload, json({{"mode", "watcher"}, {"folder", two}}));
  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:complete");
  EXPECT_EQ(end.payload, json({{"success", true}, {"folder", two}}));
  // Both folders began empty, so new.txt is the single upload.
  EXPECT_EQ(server->Files().size(), 1u);
}

TEST_F(AppTest, SchedulerTriggersAFullSync) {
  std::string dir = makeFolder("docs", {"a.txt"});
  json c = configured("scheduled", {folder(dir)});
  c["syncInterval"] = 1;
  writeConfig(c);
  app->SetTriggerTimingForTesting(milliseconds(400), std::chrono::nanoseconds(0));
  start();
  ASSERT_TRUE(app->CurrentServices().sched);

  int at = shell->WaitForEvent("sync:auto-triggered");
  ASSERT_GE(at, 0);
  // The scheduled payload carries no folder key, unlike the watcher's, as the run covers every
  // folder.
  EXPECT_EQ(shell->Events()[at].payload, json({{"mode", "scheduled"}}));
  ASSERT_GE(shell->WaitForEvent("sync:complete"), 0);
  EXPECT_EQ(server->Files().size(), 1u);
}

}  // namespace
}  // namespace kivrel::app::testing
