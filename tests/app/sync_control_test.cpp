/*
 * Drives sync runs through the application against the fake server: refusals while idle or
 * running, the events and log lines of full and single-folder runs, failed uploads, cancellation,
 * a configuration saved during a run, and the API key kept out of logs and standard output. Runs
 * are started with StartSync or StartFolderSync and awaited with waitForEnd; the assertions then
 * read the shell's events and the levelled log lines.
 */
#include <thread>

#include "app/app_fixture.h"

namespace kivrel::app::testing {
namespace {

TEST_F(AppTest, RefusalsWhileIdle) {
  std::string dir = makeFolder("docs", {"a.txt"});
  json c = configured("manual", {});
  writeConfig(c);
  start();
  // Engine present, no folder: the configuration is invalid for both starts.
  EXPECT_EQ(app->StartSync().error().message(),
            "invalid configuration: at least one sync folder is required");
  EXPECT_EQ(app->StartFolderSync(dir).error().message(),
            "invalid configuration: at least one sync folder is required");
  EXPECT_EQ(app->StopSync().error().message(), "no sync operation in progress")
      << "a failed start leaves it idle";

  ConfigInput in;
  in.ServerURL = server->BaseURL();
  in.APIKey = "test-key";
  // The second folder has an empty collectionId, and the error names it by its 1-based position,
  // 2.
  in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-1", std::nullopt}, {dir + "2", "", std::nullopt}};
  in.SyncMode = "manual";
  ASSERT_TRUE(app->SetConfig(in));
  EXPECT_EQ(app->StartSync().error().message(),
            "invalid configuration: collectionId is required for sync folder 2");

  in.SyncFolders->pop_back();
  ASSERT_TRUE(app->SetConfig(in));
  // Folder lookup is exact: a trailing slash, the last four letters upper-cased, an added letter
  // and an empty path are all refused.
  for (const std::string& other :
       {dir + "/", dir.substr(0, dir.size() - 4) + "DOCS", dir + "x", std::string()}) {
    EXPECT_EQ(app->StartFolderSync(other).error().message(), "folder not found in configuration: " + other);
  }
  EXPECT_EQ(app->StopSync().error().message(), "no sync operation in progress");
  EXPECT_TRUE(shell->Events().empty()) << "refused starts send nothing";
  EXPECT_EQ(countOf("Sync started"), 0) << "and log nothing";
}

TEST_F(AppTest, FullRunOverTwoFoldersGivesEventsAndPhaseLines) {
  std::string one = makeFolder("one", {"a.txt", "b.txt"});
  std::string two = makeFolder("two", {"c.txt"});
  writeConfig(configured("manual", {folder(one, "col-1"), folder(two, "col-2")}));
  start();

  ASSERT_TRUE(app->StartSync());
  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:complete");
  // A full run's success payload is just success: true, with no folder key.
  EXPECT_EQ(end.payload, json({{"success", true}}));
  // A phase is reported with the next file, so the first folder's empty
  // delete step shows only in the second folder's total report. Records of
  // the same phase close together are held back; each phase change is sent.
  EXPECT_EQ(progressPhases(),
            (std::vector<std::string>{"scanning", "uploading", "deleting", "uploading", "complete"}));
  // The end event is last, so the one before it is the final progress record.
  auto events = shell->Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().name, "sync:complete") << "the end event comes last";
  const json& last = events[events.size() - 2].payload;
  // Each file is 16 bytes ("content of X.txt"); the record names the last
  // folder, second of two, with its own share.
  EXPECT_EQ(last, json({{"totalFiles", 3},
                        {"processedFiles", 3},
                        {"doneFiles", 3},
                        {"currentFile", "c.txt"},
                        {"phase", "complete"},
                        {"errorCount", 0},
                        {"totalBytes", 48},
                        {"processedBytes", 48},
                        {"bytesPerSecond", last["bytesPerSecond"]},
                        {"etaSeconds", 0},
                        {"folder", two},
                        {"folderIndex", 2},
                        {"folderCount", 2},
                        {"folderTotalFiles", 1},
                        {"folderDoneFiles", 1},
                        {"folderFailedFiles", 0},
                        {"folderTotalBytes", 16},
                        {"folderProcessedBytes", 16}}))
      << "the unchanged (empty) error list went with the first record";
  // Upload counts are running totals over the folders: 2 files for the first folder, then 3 once
  // the second folder's file is added.
  EXPECT_TRUE(inOrder(levelled(), {"info: Sync started", "info: Scanning folders for changes...",
                                   "info: Uploading files (2 files)...", "info: Cleaning up deleted files...",
                                   "info: Uploading files (3 files)...",
                                   "info: Sync completed successfully - 3 files processed"}))
      << ::testing::PrintToString(levelled());
  // Scanning is logged once per run, not once per folder.
  EXPECT_EQ(countOf("Scanning folders for changes..."), 1);

  auto status = app->GetSyncStatus();
  EXPECT_FALSE(status.IsSyncing);
  ASSERT_TRUE(status.LastSyncTime);
  EXPECT_EQ(std::to_string(*status.LastSyncTime).size(), 10u) << "whole seconds, not milliseconds";
  EXPECT_EQ(status.FilesProcessed, 3);

  // Second run: one upload and one delete in each folder. Scanning once, the
  // other two phase lines twice each.
  fs::remove(one + "/a.txt");
  fs::remove(two + "/c.txt");
  writeFile(one + "/d.txt", "d");
  writeFile(two + "/e.txt", "e");
  shell->Clear();
  // Clearing the log makes the counts below cover this run alone.
  ASSERT_TRUE(app->ClearLogs());
  ASSERT_TRUE(app->StartSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(countOf("Scanning folders for changes..."), 1);
  EXPECT_EQ(countOf("Uploading files (2 files)..."), 1);
  EXPECT_EQ(countOf("Uploading files (4 files)..."), 1);
  EXPECT_EQ(countOf("Cleaning up deleted files..."), 2);
  EXPECT_EQ(countOf("Sync completed successfully - 4 files processed"), 1);

  // Third run: nothing to do.
  shell->Clear();
  ASSERT_TRUE(app->StartSync());
  EXPECT_EQ(waitForEnd().name, "sync:complete");
  EXPECT_EQ(countOf("Sync completed - no changes detected"), 1);
  // With nothing changed, no upload or delete phase is reported.
  EXPECT_EQ(progressPhases(), (std::vector<std::string>{"scanning", "complete"}));
}

TEST_F(AppTest, FullRunWithFailedUploadsEndsWithError) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt", "c.txt"});
  json c = configured("manual", {folder(dir)});
  c["parallelUploads"] = 1;  // the first two files are the two that fail
  writeConfig(c);
  start();
  // The next two upload POSTs fail; with one upload at a time in name order, they are a.txt and
  // b.txt.
  server->FailNextUploads(2);
  ASSERT_TRUE(app->StartSync());
  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:error");
  // Beside the error, what a notice needs: 2 of 3 failed, 1 got through.
  EXPECT_EQ(end.payload, json({{"error", "sync completed with 2 errors"},
                               {"failedFiles", 2},
                               {"processedFiles", 1},
                               {"totalFiles", 3},
                               {"firstError", "failed to upload: API error (500): upload failed"}}));
  auto events = shell->Events();
  // The second-to-last event is the final progress record, which still reaches the complete phase
  // after the failures.
  const json& last = events[events.size() - 2].payload;
  EXPECT_EQ(last["phase"], "complete");
  // The list travels only when it changed: the page keeps the last one sent.
  json errors;
  for (const auto& e : events) {
    if (e.name == "sync:progress" && e.payload.contains("errors")) errors = e.payload["errors"];
  }
  // The last list sent holds both failures, a.txt first.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["file"], "a.txt");
  EXPECT_TRUE(errors[0]["message"].get<std::string>().starts_with("failed to upload: "));
  EXPECT_TRUE(inOrder(levelled(), {"warn: Sync completed with 2 errors"}));
  // The status keeps its own wording of the count, unlike the event's error.
  EXPECT_EQ(app->GetSyncStatus().LastError, "2 errors occurred");
}

TEST_F(AppTest, FolderRunEventsAndLines) {
  std::string one = makeFolder("one", {"a.txt", "b.md"});
  std::string two = makeFolder("two", {"c.txt"});
  writeConfig(configured("manual", {folder(one), folder(two)}));
  start();
  // Only folder one runs; its end payload adds the folder path.
  ASSERT_TRUE(app->StartFolderSync(one));
  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:complete");
  EXPECT_EQ(end.payload, json({{"success", true}, {"folder", one}}));
  EXPECT_TRUE(inOrder(
      levelled(),
      {"info: Folder sync started for: " + one, "info: Scanning folder for changes: " + one,
       "info: Uploading files (2 files)...", "info: Folder sync completed successfully - 2 files processed"}))
      << ::testing::PrintToString(levelled());
  EXPECT_EQ(server->Files().size(), 2u) << "only the chosen folder";

  // A failed upload: warn line, error line, sync:error.
  writeFile(two + "/d.txt", "d");
  shell->Clear();
  server->FailNextUploads(1);
  ASSERT_TRUE(app->StartFolderSync(two));
  end = waitForEnd();
  EXPECT_EQ(end.name, "sync:error");
  EXPECT_EQ(end.payload["error"], "sync completed with 1 errors");
  const auto lines = levelled();
  // Exactly one error-level line names a failed file, apart from the closing error line checked
  // below.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("error: Failed to sync "); }),
            1)
      << "the file's failure is an error line";
  EXPECT_TRUE(inOrder(lines, {"warn: Folder sync completed with 1 errors",
                              "error: Folder sync failed: sync completed with 1 errors"}));
}

TEST_F(AppTest, RefusalsWhileRunningAndCancellationOfAFullRun) {
  // More files than uploads at once: those in flight at the stop still get
  // their answers, the rest are not sent.
  std::string dir =
      makeFolder("docs", {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  // Each upload is delayed by 1.5 s, so the run is still uploading when the refusals and the stop
  // below arrive.
  slowUploads(std::chrono::milliseconds(1500));
  ASSERT_TRUE(app->StartSync());
  // While a run is going, both kinds of start are refused with the same message.
  EXPECT_EQ(app->StartSync().error().message(), "sync already in progress");
  EXPECT_EQ(app->StartFolderSync(dir).error().message(), "sync already in progress");

  // Stopping only after an uploading progress event makes the cancel land mid-upload.
  ASSERT_TRUE(shell->WaitFor([](const auto& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) {
      return e.name == "sync:progress" && e.payload["phase"] == "uploading";
    });
  }));
  ASSERT_TRUE(app->StopSync());
  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:cancelled");
  EXPECT_EQ(end.payload, json({{"message", "Sync cancelled by user"}}));
  EXPECT_TRUE(inOrder(levelled(), {"warn: Sync cancelled by user"}));
  for (const auto& p : progressPhases()) EXPECT_NE(p, "complete");
  // Fewer than all eight files reached the server.
  EXPECT_LT(server->Files().size(), 8u);
  // The cancellation left the application idle, so a second stop is refused.
  EXPECT_EQ(app->StopSync().error().message(), "no sync operation in progress");
  // After the end event the flag is clear, so a new run starts and can be stopped at once.
  ASSERT_TRUE(app->StartSync()) << "idle again after the end event";
  EXPECT_TRUE(app->StopSync());
}

TEST_F(AppTest, CancellationOfAFolderRun) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt", "c.txt", "d.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  slowUploads(std::chrono::milliseconds(1500));
  ASSERT_TRUE(app->StartFolderSync(dir));
  ASSERT_TRUE(shell->WaitFor([](const auto& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) {
      return e.name == "sync:progress" && e.payload["phase"] == "uploading";
    });
  }));
  ASSERT_TRUE(app->StopSync());
  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:cancelled");
  // A cancelled folder run's payload carries only the folder, and its log line is info rather than
  // the full run's warn.
  EXPECT_EQ(end.payload, json({{"folder", dir}}));
  EXPECT_TRUE(inOrder(levelled(), {"info: Folder sync cancelled by user"}));
}

TEST_F(AppTest, SetConfigDuringARunLetsTheRunFinish) {
  std::string dir = makeFolder("docs", {"a.txt", "b.txt"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  // Uploads take 0.7 s each, long enough for SetConfig to land mid-run.
  slowUploads(std::chrono::milliseconds(700));
  ASSERT_TRUE(app->StartSync());
  // Uploading means the run has taken its folder list.
  ASSERT_TRUE(shell->WaitFor([](const auto& ev) {
    return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) {
      return e.name == "sync:progress" && e.payload["phase"] == "uploading";
    });
  }));

  ConfigInput in;
  in.ServerURL = server->BaseURL();
  in.APIKey = "test-key";
  in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-2", std::nullopt}};
  in.SyncMode = "scheduled";
  // The saved configuration moves the folder to col-2, switches to scheduled mode and sets a
  // 30-minute interval.
  in.SyncInterval = 30;
  ASSERT_TRUE(app->SetConfig(in));
  // The scheduler is built at once, even though the old run is still going.
  EXPECT_TRUE(app->CurrentServices().sched);
  EXPECT_EQ(app->StartSync().error().message(), "sync already in progress")
      << "a trigger during the run is refused by the flag";

  auto end = waitForEnd();
  EXPECT_EQ(end.name, "sync:complete");
  // Every file of the running sync still goes to col-1, the collection it started with.
  for (const auto& f : server->Files()) EXPECT_EQ(f.collectionId, "col-1") << "the run keeps its own view";
  EXPECT_FALSE(app->GetSyncStatus().LastSyncTime) << "the new engine starts fresh";

  std::ifstream saved(configDir + "/config.json");
  // The file on disk holds the new interval and collection.
  json file = json::parse(saved);
  EXPECT_EQ(file["syncInterval"], 30);
  EXPECT_EQ(file["syncFolders"][0]["collectionId"], "col-2");
}

TEST_F(AppTest, ApiKeyNeverReachesLogOrStdout) {
  std::string dir = makeFolder("docs", {"a.txt"});
  json c = configured("manual", {folder(dir)});
  writeConfig(c);
  ::testing::internal::CaptureStdout();
  start();
  ASSERT_TRUE(app->StartSync());
  waitForEnd();
  (void)app->GetConfig();
  EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));  // the names are asked for in the background
  server->Stop();
  (void)app->GetConfig();  // the background ask fails and says so in the log
  EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
  std::string out = ::testing::internal::GetCapturedStdout();
  // The warning must reach both the Logs page and standard output, so both outputs really carry
  // text when the key is searched for.
  const auto warned = [](const std::string& line) {
    return line.starts_with("warn: Failed to fetch collections for name resolution: ");
  };
  EXPECT_TRUE(std::ranges::any_of(levelled(), warned)) << "the Logs page shows the warning";
  EXPECT_NE(out.find("Failed to fetch collections for name resolution: "), std::string::npos) << out;
  // Neither the captured output nor any log message may contain test-key.
  EXPECT_EQ(out.find("test-key"), std::string::npos) << out;
  for (const auto& m : messages()) EXPECT_EQ(m.find("test-key"), std::string::npos) << m;
}

}  // namespace
}  // namespace kivrel::app::testing
