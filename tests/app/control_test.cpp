// Ignore and size settings through the bound methods, the removal preview,
// skipped files in the problems list, and pause and resume in each mode and
// across a restart.
#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "app/app_fixture.h"

namespace kivrel::app::testing {
namespace {

using std::chrono::milliseconds;

json savedFile(const std::string& dir) {
  std::ifstream in(dir + "/config.json");
  return json::parse(in);
}

// Polls the log for a line; false after a generous bound.
bool waitForLine(App& app, const std::string& line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& e : app.GetLogs()) {
      if (e.Message == line) return true;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

int countEvents(RecordingShell& shell, const std::string& name) {
  auto names = shell.EventNames();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

TEST_F(AppTest, ControlKeysTravelThroughSetConfigAndGetConfig) {
  std::string dir = makeFolder("docs", {});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  Bridge bridge(app);
  json got = bridge.Call("GetConfig", json::array()).value();
  EXPECT_EQ(got["ignorePatterns"], json::array());
  EXPECT_EQ(got["useDefaultIgnores"], true);
  EXPECT_EQ(got["skipHidden"], false);
  EXPECT_EQ(got["maxFileSizeMb"], 0);
  EXPECT_EQ(got["paused"], false);
  EXPECT_EQ(got["notifyOnSuccess"], false);
  EXPECT_FALSE(got["syncFolders"][0].contains("ignorePatterns"));

  json in = configured("manual",
                       {{{"folderPath", dir}, {"collectionId", "col-1"}, {"ignorePatterns", {"archive/"}}}});
  in["ignorePatterns"] = {"*.draft.docx"};
  in["useDefaultIgnores"] = false;
  in["skipHidden"] = true;
  in["maxFileSizeMb"] = 5;
  in["notifyOnSuccess"] = true;
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  json file = savedFile(configDir);
  EXPECT_EQ(file["ignorePatterns"], json({"*.draft.docx"}));
  EXPECT_EQ(file["useDefaultIgnores"], false);
  EXPECT_EQ(file["skipHidden"], true);
  EXPECT_EQ(file["maxFileSizeMb"], 5);
  EXPECT_EQ(file["notifyOnSuccess"], true);
  EXPECT_EQ(file["syncFolders"][0]["ignorePatterns"], json({"archive/"}));
  EXPECT_FALSE(file.contains("paused"));

  // Absent keys, and a folder sent without its patterns, keep what was stored.
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({configured("manual", {folder(dir)})})));
  got = bridge.Call("GetConfig", json::array()).value();
  EXPECT_EQ(got["ignorePatterns"], json({"*.draft.docx"}));
  EXPECT_EQ(got["useDefaultIgnores"], false);
  EXPECT_EQ(got["skipHidden"], true);
  EXPECT_EQ(got["maxFileSizeMb"], 5);
  EXPECT_EQ(got["notifyOnSuccess"], true);
  EXPECT_EQ(got["syncFolders"][0]["ignorePatterns"], json({"archive/"}));

  // Wrong values are refused and change nothing.
  in["maxFileSizeMb"] = -1;
  EXPECT_EQ(bridge.Call("SetConfig", json::array({in})).error().message(),
            "maxFileSizeMb must not be negative");
  in["maxFileSizeMb"] = "big";
  EXPECT_EQ(bridge.Call("SetConfig", json::array({in})).error().message(),
            "SetConfig: argument 1: \"maxFileSizeMb\" must be a whole number");
  in["maxFileSizeMb"] = 5;
  in["skipHidden"] = "yes";
  EXPECT_EQ(bridge.Call("SetConfig", json::array({in})).error().message(),
            "SetConfig: argument 1: \"skipHidden\" must be true or false");
  EXPECT_EQ(savedFile(configDir)["maxFileSizeMb"], 5);
}

TEST_F(AppTest, PreviewNamesPerFolderTheCopiesNewRulesWouldRemove) {
  std::string dir = makeFolder("docs", {"a.txt", "b.draft.txt", "archive/c.txt", "archive/d.txt", ".e.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  ASSERT_EQ(server->Files().size(), 5u);

  Bridge bridge(app);
  auto preview = [&](const json& in) { return bridge.Call("PreviewRemovals", json::array({in})).value(); };
  auto total = [&](const json& in) { return preview(in)["total"]; };
  EXPECT_EQ(preview(json::object()),
            json({{"total", 0}, {"folders", json::array()}, {"unmatchedPatterns", json::array()}}));
  EXPECT_EQ(total({{"ignorePatterns", {"*.draft.txt"}}}), 1);
  EXPECT_EQ(total({{"ignorePatterns", {"*.draft.txt", "archive/"}}, {"skipHidden", true}}), 4);
  EXPECT_EQ(total({{"fileTypes", {".pdf"}}}), 5);
  json perFolder =
      preview({{"syncFolders",
                {{{"folderPath", dir}, {"collectionId", "col-1"}, {"ignorePatterns", {"/archive/"}}}}}});
  ASSERT_EQ(perFolder["folders"].size(), 1u);
  EXPECT_EQ(perFolder["folders"][0]["folderPath"], dir);
  EXPECT_EQ(perFolder["folders"][0]["count"], 2);
  EXPECT_EQ(perFolder["folders"][0]["examples"].size(), 2u);
  EXPECT_EQ(preview({{"ignorePatterns", {"*.tmp", "a.txt"}}})["unmatchedPatterns"], json({"*.tmp"}));
  EXPECT_FALSE(bridge.Call("PreviewRemovals", json::array({{{"skipHidden", 1}}})));
  // Nothing was saved or changed by asking.
  EXPECT_FALSE(savedFile(configDir).contains("ignorePatterns"));

  ASSERT_TRUE(bridge.Call("SetConfig", json::array({[&] {
                            json in = configured("manual", {folder(dir)});
                            in["ignorePatterns"] = {"archive/"};
                            return in;
                          }()})));
  // Saved without a yes, the next run holds exactly those for the user's answer.
  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 5u);
  std::vector<std::string> names = shell->EventNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "sync:confirm-deletes"), names.end());
  shell->Clear();
  ASSERT_TRUE(bridge.Call("ConfirmDeletes", json::array({dir, true})));
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 3u);
  EXPECT_EQ(total(json::object()), 0);
}

// The save's dialog: a yes to the listed copies deletes exactly those at the
// next run, with nothing asked again; a key that no longer names the set on
// disk releases nothing.
TEST_F(AppTest, ASaveConfirmedWithThePreviewDeletesExactlyTheListedCopies) {
  std::string one = makeFolder("one", {"keep.txt", "old/a.txt", "old/b.txt"});
  std::string two = makeFolder("two", {"keep.txt", "old/c.txt"});
  writeConfig(configured("manual", {folder(one), folder(two)}));
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  ASSERT_EQ(server->Files().size(), 5u);

  Bridge bridge(app);
  json in = configured("manual", {folder(one), folder(two)});
  in["ignorePatterns"] = {"old/"};
  json shown = bridge.Call("PreviewRemovals", json::array({in})).value();
  ASSERT_EQ(shown["total"], 3);
  // The second folder's set changes before the save: its yes no longer fits.
  writeFile(two + "/old/d.txt", "new");
  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  in["confirmedRemovals"] = json::object();
  for (const auto& f : shown["folders"])
    in["confirmedRemovals"][f["folderPath"].get<std::string>()] = f["key"];
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));

  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  std::set<std::string> left;
  for (const auto& f : server->Files()) left.insert(f.name);
  EXPECT_EQ(left, (std::set<std::string>{"keep.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(server->Files().size(), 4u);
  json held = bridge.Call("GetHeldDeletes", json::array()).value();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["folder"], two);
}

// Edit Folder's answer when a folder changes collection.
TEST_F(AppTest, ACollectionChangeMovesOrLeavesTheOldCopies) {
  std::string moved = makeFolder("moved", {"a.txt", "b.txt"});
  std::string left = makeFolder("left", {"c.txt"});
  writeConfig(configured("manual", {folder(moved), folder(left)}));
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");

  Bridge bridge(app);
  json in = configured("manual", {folder(moved, "col-2"), folder(left, "col-2")});
  in["moveCopies"] = {{moved, true}, {left, false}};
  ASSERT_TRUE(bridge.Call("SetConfig", json::array({in})));
  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  std::multiset<std::pair<std::string, std::string>> copies;
  for (const auto& f : server->Files()) copies.emplace(f.collectionId, f.name);
  EXPECT_EQ(copies, (std::multiset<std::pair<std::string, std::string>>{
                        {"col-2", "a.txt"}, {"col-2", "b.txt"}, {"col-2", "c.txt"}, {"col-1", "c.txt"}}));

  in["moveCopies"] = "yes";
  EXPECT_EQ(bridge.Call("SetConfig", json::array({in})).error().message(),
            "SetConfig: argument 1: \"moveCopies\" must map folders to true or false");
}

// A hold is listed from the store, so a page opened after a restart still
// sees it; a no keeps it listed, a yes deletes exactly the held copies.
TEST_F(AppTest, HeldDeletesAreListedAcrossARestartUntilAnswered) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back("f" + std::to_string(100 + i) + ".txt");
  std::string dir = makeFolder("alpha-reports", names);
  writeConfig(configured("manual", {folder(dir)}));
  start();
  Bridge bridge(app);
  EXPECT_EQ(bridge.Call("GetHeldDeletes", json::array()).value(), json::array());
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  ASSERT_EQ(server->Files().size(), 60u);

  for (const auto& name : names) fs::remove(dir + "/" + name);
  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:error");
  EXPECT_TRUE(inOrder(shell->Calls(), {"notify:deletes held: alpha-reports (60)"}));
  EXPECT_EQ(server->Files().size(), 60u);

  auto listed = [&] { return bridge.Call("GetHeldDeletes", json::array()).value(); };
  json held = listed();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["folder"], dir);
  EXPECT_EQ(held[0]["count"], 60);
  EXPECT_EQ(held[0]["kept"], false);
  ASSERT_EQ(held[0]["examples"].size(), 5u);
  for (const auto& e : held[0]["examples"]) EXPECT_TRUE(e.get<std::string>().starts_with(dir + "/f"));
  const int at = shell->WaitForEvent("sync:confirm-deletes");
  ASSERT_GE(at, 0);
  EXPECT_EQ(shell->Events()[at].payload, held[0]);

  app->shutdown();
  app = NewApp();
  shell = std::make_shared<RecordingShell>();
  start();
  Bridge again(app);
  auto relisted = [&] { return again.Call("GetHeldDeletes", json::array()).value(); };
  EXPECT_EQ(relisted(), held);

  // No: the copies stay and the files stay listed, now as kept.
  ASSERT_TRUE(again.Call("ConfirmDeletes", json::array({dir, false})));
  held[0]["kept"] = true;
  EXPECT_EQ(relisted(), held);
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 60u);
  EXPECT_EQ(relisted(), held);

  // Yes after all: exactly those go, and nothing is held any more.
  shell->Clear();
  ASSERT_TRUE(again.Call("ConfirmDeletes", json::array({dir, true})));
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_TRUE(server->Files().empty());
  EXPECT_EQ(relisted(), json::array());
}

TEST_F(AppTest, LargerFilesShowAsSkippedProblemsNotErrors) {
  std::string dir = makeFolder("docs", {"small.txt"});
  writeFile(dir + "/big.txt", std::string((2 << 20) + 1, 'b'));
  json c = configured("manual", {folder(dir)});
  c["maxFileSizeMb"] = 2;
  writeConfig(c);
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  auto problems = app->GetProblems();
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_EQ((*problems)[0].File, dir + "/big.txt");
  EXPECT_EQ((*problems)[0].Folder, dir);
  EXPECT_EQ((*problems)[0].Message, "skipped: larger than 2 MB");
  EXPECT_EQ(app->GetSyncStatus().FilesFailed, 0);
  EXPECT_EQ(server->Files().size(), 1u);
  EXPECT_EQ(
      countOf("Skipped " + dir + "/big.txt: larger than 2 MB (" + std::to_string((2 << 20) + 1) + " bytes)"),
      1);
}

TEST_F(AppTest, PauseHoldsManualRunsAndSurvivesARestart) {
  std::string dir = makeFolder("docs", {"a.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  Bridge bridge(app);
  ASSERT_TRUE(bridge.Call("PauseSync", json::array()));
  int at = shell->WaitForEvent("sync:paused");
  ASSERT_GE(at, 0);
  EXPECT_EQ(shell->Events()[at].payload, json({{"paused", true}}));
  EXPECT_EQ(app->StartSync().error().message(), "Syncing is paused");
  EXPECT_EQ(app->StartFolderSync(dir).error().message(), "Syncing is paused");
  EXPECT_EQ(savedFile(configDir)["paused"], true);
  ASSERT_TRUE(app->PauseSync()) << "pausing twice is no error";
  EXPECT_EQ(countEvents(*shell, "sync:paused"), 1);

  // A new program on the same profile starts paused.
  app->shutdown();
  app = NewApp();
  auto again = std::make_shared<RecordingShell>();
  shell = again;
  start();
  EXPECT_TRUE(app->GetConfig().Paused);
  EXPECT_EQ(app->StartSync().error().message(), "Syncing is paused");

  ASSERT_TRUE(app->ResumeSync());
  at = shell->WaitForEvent("sync:paused");
  ASSERT_GE(at, 0);
  EXPECT_EQ(shell->Events()[at].payload, json({{"paused", false}}));
  EXPECT_FALSE(savedFile(configDir).contains("paused"));
  // Manual mode runs no catch-up sync.
  EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(5)));
  EXPECT_EQ(countEvents(*shell, "sync:progress"), 0);
  ASSERT_TRUE(app->StartSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 1u);
}

// Pause stops the run as paused, not cancelled, and Resume starts the same
// run again, even in manual mode, full or of one folder.
TEST_F(AppTest, ResumeStartsAgainTheRunPauseStopped) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  size_t files = 2;
  for (const bool folderRun : {false, true}) {
    SCOPED_TRACE(folderRun ? "folder run" : "full run");
    if (folderRun) {
      writeFile(dir + "/c.txt", "c");
      writeFile(dir + "/d.txt", "d");
      files += 2;
    }
    (void)app->ClearLogs();
    server->AddFault(kivrel::testing::Fault::HeldUpload());
    shell->Clear();
    ASSERT_TRUE(folderRun ? app->StartFolderSync(dir) : app->StartSync());
    ASSERT_TRUE(server->WaitForHeld(1));
    ASSERT_TRUE(app->PauseSync());
    server->ReleaseHeld();
    const auto end = waitForEnd();
    EXPECT_EQ(end.name, "sync:cancelled");
    EXPECT_EQ(end.payload.value("paused", false), true);
    EXPECT_EQ(countOf("Sync paused; it starts again when syncing is resumed"), 1);
    EXPECT_EQ(countOf("Sync cancelled by user") + countOf("Folder sync cancelled by user"), 0);
    EXPECT_EQ(app->GetFolderStates().at(dir).Outcome, FolderRunState::kPaused);

    shell->Clear();
    ASSERT_TRUE(app->ResumeSync());
    const auto again = waitForEnd();
    EXPECT_EQ(again.name, "sync:complete");
    EXPECT_EQ(again.payload.contains("folder"), folderRun) << again.payload;
    EXPECT_EQ(app->GetFolderStates().at(dir).Outcome, FolderRunState::kCompleted);
    // The upload that was out when Pause came is recorded, not sent twice.
    EXPECT_EQ(server->Files().size(), files);
  }
}

TEST_F(AppTest, WatcherChangesWhilePausedAreSyncedOnceOnResume) {
  std::string dir = makeFolder("docs", {});
  writeConfig(configured("watcher", {folder(dir)}));
  app->SetTriggerTimingForTesting(std::chrono::nanoseconds(0), milliseconds(300));
  startWatching();
  ASSERT_TRUE(app->PauseSync());
  writeFile(dir + "/new.txt", "hello");
  ASSERT_TRUE(waitForLine(*app, "Syncing is paused; the change in " + dir + " is held until it is resumed"));
  EXPECT_EQ(countEvents(*shell, "sync:auto-triggered"), 0);
  EXPECT_EQ(server->Files().size(), 0u);

  ASSERT_TRUE(app->ResumeSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(server->Files().size(), 1u);
}

TEST_F(AppTest, ScheduledTicksWhilePausedGiveOneCatchUpRun) {
  std::string dir = makeFolder("docs", {"a.txt"});
  json c = configured("scheduled", {folder(dir)});
  c["syncInterval"] = 1;
  c["paused"] = true;
  writeConfig(c);
  app->SetTriggerTimingForTesting(milliseconds(200), std::chrono::nanoseconds(0));
  start();
  ASSERT_TRUE(waitForLine(*app, "Syncing is paused; the scheduled sync is held until it is resumed"));
  EXPECT_EQ(server->Files().size(), 0u);
  EXPECT_EQ(countEvents(*shell, "sync:auto-triggered"), 0);

  ASSERT_TRUE(app->ResumeSync());
  ASSERT_GE(shell->WaitForEvent("sync:complete"), 0);
  EXPECT_EQ(server->Files().size(), 1u);
}

TEST_F(AppTest, ResumeWithoutHeldChangesStartsNothing) {
  std::string dir = makeFolder("docs", {"a.txt"});
  writeConfig(configured("scheduled", {folder(dir)}));
  start();
  ASSERT_TRUE(app->PauseSync());
  ASSERT_TRUE(app->ResumeSync());
  EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(5)));
  EXPECT_EQ(countEvents(*shell, "sync:progress"), 0);
  EXPECT_EQ(shell->EventNames(), (std::vector<std::string>{"sync:paused", "sync:paused"}));
}

// The desktop follows runs and pauses: a tray state per change and a
// notification when a run ends with errors, none for a run that succeeds.
TEST_F(AppTest, TrayStateAndNotificationsFollowRunsAndPauses) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(shell->Calls(), (std::vector<std::string>{"tray:syncing", "tray:idle"}));

  shell->Clear();
  writeFile(dir + "/c.txt", "new");
  server->FailNextUploads(1);
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:error");
  // Nothing got through: the run failed, and the notice gives the file's reason.
  EXPECT_EQ(shell->Calls(), (std::vector<std::string>{
                                "tray:syncing", "tray:error",
                                "notify:sync failed: failed to upload: API error (500): upload failed"}));

  shell->Clear();
  ASSERT_TRUE(app->PauseSync());
  ASSERT_TRUE(app->ResumeSync());
  EXPECT_EQ(shell->Calls(), (std::vector<std::string>{"tray:paused", "tray:idle"}));
}

// Some files failing is not a failed sync: the notice says how many of how
// many with the first reason, each file's failure is an error line, and its
// problem outlives a restart until the file is retried and uploads. A run in
// which the server refuses the key gets nothing through: that one failed.
TEST_F(AppTest, SomeFilesFailingIsNotAFailedSyncAndTheirProblemsOutliveARestart) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt", "c.txt", "d.txt"});
  json conf = configured("manual", {folder(dir)});
  conf["parallelUploads"] = 1;
  writeConfig(conf);
  start();
  server->FailNextUploads(1, 500, "disk full");
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:error");
  const std::string reason = "failed to upload: API error (500): disk full";
  EXPECT_TRUE(inOrder(shell->Calls(), {"notify:files failed: " + reason + " (1 of 4)"}))
      << ::testing::PrintToString(shell->Calls());
  const auto lines = levelled();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "error: Failed to sync a.txt: " + reason), 1);

  app->shutdown();
  app = NewApp();
  shell = std::make_shared<RecordingShell>();
  start();
  Bridge bridge(app);
  EXPECT_EQ(bridge.Call("GetProblems", json::array()).value(),
            (json::array({{{"file", "a.txt"},
                           {"folder", dir},
                           {"message", reason},
                           {"time", (*app->GetProblems())[0].Time},
                           {"path", dir + "/a.txt"}}})));

  // Only paths inside a configured folder are retried.
  for (const std::string& outside :
       {std::string("/etc/passwd"), dir + "/../elsewhere/a.txt", std::string("a.txt")}) {
    auto refused = bridge.Call("RetryFile", json::array({outside}));
    ASSERT_FALSE(refused) << outside;
    EXPECT_EQ(refused.error().message(), "not in a configured folder: " + outside);
  }
  EXPECT_TRUE(shell->Events().empty());
  ASSERT_EQ(bridge.Call("RetryFile", json::array({dir + "/a.txt"})).value(), json(nullptr));
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_TRUE(app->GetProblems()->empty());
  EXPECT_EQ(server->Files().size(), 4u);

  writeFile(dir + "/e.txt", "new");
  kivrel::testing::Fault refused;
  refused.method = "POST";
  refused.path = "/files";
  refused.status = 401;
  refused.body = R"({"error":"invalid API key"})";
  server->AddFault(refused);
  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:error");
  const auto calls = shell->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().starts_with("notify:sync failed: failed to upload: ")) << calls.back();
}

TEST_F(AppTest, SuccessfulRunsNotifyOnlyWhenTheUserAsks) {
  std::string dir = makeFolder("docs", {"a.txt"});
  json conf = configured("manual", {folder(dir)});
  conf["notifyOnSuccess"] = true;
  writeConfig(conf);
  start();
  ASSERT_TRUE(app->StartSync());
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(shell->Calls(),
            (std::vector<std::string>{"tray:syncing", "tray:idle", "notify:sync succeeded: "}));

  shell->Clear();
  ASSERT_TRUE(app->StartFolderSync(dir));
  ASSERT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(shell->Calls(),
            (std::vector<std::string>{"tray:syncing", "tray:idle", "notify:sync succeeded: " + dir}));
}

// Starting a watcher registers every directory, which takes seconds on a
// large tree; calls that read or pause answer meanwhile. The watcher is held
// mid-registration (at the watch limit's notice), so the order is certain
// whatever the tree's size; a modest tree keeps the test's disk time low.
TEST_F(AppTest, SetConfigStartingAWatcherHoldsUpNoReadOrPause) {
  constexpr int kGroups = 5;
  const std::string dir = root + "/big";
  for (int g = 0; g < kGroups; ++g) {
    for (int d = 0; d < 1000; ++d)
      fs::create_directories(dir + "/g" + std::to_string(g) + "/d" + std::to_string(d));
  }
  writeConfig(configured("manual", {folder(dir)}));
  start();
  app->SetWatchLimitForTesting(static_cast<size_t>(kGroups) * 1000 - 10);
  std::promise<void> atLimit;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  shell->OnNotify([&, released](Notice notice) {
    if (notice != Notice::WatchLimitReached) return;
    atLimit.set_value();
    released.wait();
  });
  std::atomic<bool> setDone{false};
  std::thread setter([&] {
    ConfigInput in;
    in.ServerURL = server->BaseURL();
    in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-1", std::nullopt}};
    in.SyncMode = "watcher";
    EXPECT_TRUE(app->SetConfig(in));
    setDone = true;
  });
  atLimit.get_future().wait();
  EXPECT_FALSE(app->GetSyncStatus().IsSyncing);
  EXPECT_EQ(app->GetConfig().SyncMode, "watcher");
  EXPECT_TRUE(app->PauseSync());
  EXPECT_EQ(savedFile(configDir)["paused"], true);
  EXPECT_FALSE(setDone) << "all of it answered while the watcher was registering";
  release.set_value();
  setter.join();
  EXPECT_TRUE(app->CurrentServices().fileWatcher);
  EXPECT_TRUE(waitForLine(
      *app, "Syncing is paused; the catch-up sync of the watched folders is held until it is resumed"));
}

// "sync:paused" goes out once the state is saved, and with
// no lock held: a page that answers it at once (here: resuming) is not stuck.
TEST_F(AppTest, PauseAnnouncesItselfAfterSavingAndWithNoLockHeld) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt", "c.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  std::vector<json> seen;  // at each sync:paused, what config.json holds
  shell->OnEvent([&](const RecordedEvent& e) {
    if (e.name != "sync:paused") return;
    seen.push_back({{"saved", savedFile(configDir).value("paused", false)}, {"paused", e.payload["paused"]}});
    if (e.payload["paused"] == true) {
      EXPECT_TRUE(app->ResumeSync());
    }
  });
  slowUploads(milliseconds(300));
  ASSERT_TRUE(app->StartSync());
  ASSERT_GE(shell->WaitForEvent("sync:progress"), 0);
  ASSERT_TRUE(app->PauseSync());
  // The run Pause stopped ends as paused; the resume starts it again.
  ASSERT_GE(shell->WaitForEvent("sync:complete"), 0);
  ASSERT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
  auto names = shell->EventNames();
  std::erase_if(names, [](const std::string& n) { return !isEnd(n); });
  EXPECT_EQ(names, (std::vector<std::string>{"sync:cancelled", "sync:complete"}));
  // The resume from inside the pause's event ran to its end first.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], json({{"saved", true}, {"paused", true}}));
  EXPECT_EQ(seen[1], json({{"saved", false}, {"paused", false}}));
  EXPECT_FALSE(app->GetConfig().Paused);
}

}  // namespace
}  // namespace kivrel::app::testing
