// Watcher mode catches up at start: what changed while nothing watched is
// synced without waiting for another change.
#include "app/app_fixture.h"

namespace kivrel::app::testing {
namespace {

std::map<std::string, std::string> serverCopies(const kivrel::testing::FakeServer& server) {
  std::map<std::string, std::string> out;
  for (const auto& f : server.Files()) out[f.name] = f.content;
  return out;
}

TEST_F(AppTest, WatcherModeSyncsWhatChangedWhileTheProgramWasOff) {
  const std::string dir = makeFolder("docs", {"gone.txt", "edited.txt", "kept.txt"});
  writeConfig(configured("watcher", {folder(dir)}));
  startWatching();
  ASSERT_EQ(server->Files().size(), 3u);
  app->shutdown();
  app = NewApp();

  // While the program is off.
  fs::remove(dir + "/gone.txt");
  writeFile(dir + "/edited.txt", "edited while off");
  writeFile(dir + "/added.txt", "added while off");
  start();
  const auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:complete");
  EXPECT_EQ(serverCopies(*server), (std::map<std::string, std::string>{{"added.txt", "added while off"},
                                                                       {"edited.txt", "edited while off"},
                                                                       {"kept.txt", "content of kept.txt"}}));
}

TEST_F(AppTest, SwitchingToWatcherModeAndResumingCatchUp) {
  const std::string dir = makeFolder("docs", {"a.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
  EXPECT_TRUE(server->Files().empty()) << "manual mode starts nothing";

  ConfigInput in;
  in.ServerURL = server->BaseURL();
  in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-1", std::nullopt}};
  in.SyncMode = "watcher";
  ASSERT_TRUE(app->SetConfig(in));
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 1u);

  // Saving again in the same mode is no new start of watching.
  shell->Clear();
  ASSERT_TRUE(app->SetConfig(in));
  EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
  EXPECT_EQ(shell->EventNames(), std::vector<std::string>{});

  ASSERT_TRUE(app->PauseSync());
  app->stopBackgroundServices();  // a change the watcher does not see
  writeFile(dir + "/b.txt", "made while paused");
  shell->Clear();
  ASSERT_TRUE(app->ResumeSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 2u);
}

}  // namespace
}  // namespace kivrel::app::testing
