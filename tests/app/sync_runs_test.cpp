#include "app/sync_runs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "app/recording_shell.h"
#include "app/transfer_rate.h"
#include "config/config.h"
#include "config/shared_config.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "support/temp_dir.h"
#include "sync/engine.h"

namespace kivrel::app {
namespace {

namespace fs = std::filesystem;
using kivrel::testing::RecordingShell;
using kivrel::testing::TempDir;

// A real engine over a real store and the fake server, driven by SyncRuns.
class SyncRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::NewSQLiteStore(dir / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    state = *opened;
    cfg.ServerURL = server.BaseURL();
    cfg.APIKey = "test-key";
    cfg.SyncMode = "manual";
    cfg.FileTypes = std::vector<std::string>{".txt"};
    cfg.ParallelUploads = 1;  // problems in file order
    cfg.SyncFolders =
        std::vector<config::SyncFolder>{{one, "col-1", std::nullopt}, {two, "col-1", std::nullopt}};
    fs::create_directories(one);
    fs::create_directories(two);
    shared->Set(cfg);
    engine = sync::NewEngine(api::NewClient(cfg.ServerURL, cfg.APIKey), state, log);
    runs = SyncRuns::New(
        [sh = shell](std::string_view name, const nlohmann::json& p) { sh->EmitEvent(name, p); });
  }
  void TearDown() override {
    (void)runs->Stop();
    EXPECT_TRUE(runs->WaitIdle(std::chrono::seconds(60)));
  }

  SyncRuns::Setup setup() { return {engine, log, shared->Get(), state, ctx, {}}; }

  std::vector<Problem> problems() const {
    auto kept = state->ListProblems();
    EXPECT_TRUE(kept) << kept.error().message();
    return kept ? *kept : std::vector<Problem>{};
  }

  // Starts a run, waits for its end, gives the end event's name.
  std::string runToEnd(const std::string* folder) {
    shell->Clear();
    auto started = folder ? runs->StartFolder(setup(), *folder) : runs->StartFull(setup());
    EXPECT_TRUE(started) << started.error().message();
    EXPECT_TRUE(runs->WaitIdle(std::chrono::seconds(60)));
    auto names = shell->EventNames();
    return names.empty() ? "" : names.back();
  }

  void slowUploads(std::chrono::milliseconds delay) {
    kivrel::testing::Fault f;
    f.method = "POST";
    f.path = "/files";
    f.delay = delay;
    server.AddFault(f);
  }

  static void writeFile(const std::string& path) { std::ofstream(path) << "text of " << path; }

  std::vector<std::string> logged(std::string_view level) const {
    std::vector<std::string> out;
    for (const auto& e : log->GetLogs()) {
      if (e.Level == level) out.push_back(e.Message);
    }
    return out;
  }
  std::vector<std::string> warnings() const { return logged("warn"); }
  std::vector<std::string> errors() const { return logged("error"); }

  TempDir dir{"kivrel-runs"};
  std::string one = dir / "one";
  std::string two = dir / "two";
  kivrel::testing::FakeServer server;
  std::shared_ptr<store::SQLiteStore> state;
  config::Config cfg;
  std::shared_ptr<config::SharedConfig> shared = std::make_shared<config::SharedConfig>();
  std::shared_ptr<logger::Logger> log = logger::Logger::New(1000, nullptr);
  std::shared_ptr<sync::Engine> engine;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  std::shared_ptr<SyncRuns> runs;
  Context ctx;
};

// Records close together are held back; the first, each phase change and
// each new error pass, and the newest held one is given back at the end.
TEST(ProgressThrottleTest, PassesAtMostOnePerGapButEveryChangeThatMatters) {
  using std::chrono::milliseconds;
  ProgressThrottle throttle;
  const auto t0 = std::chrono::steady_clock::now();
  auto record = [](std::string phase, int64_t processed, int64_t errors) {
    sync::SyncProgress p;
    p.Phase = std::move(phase);
    p.TotalFiles = 100;
    p.ProcessedFiles = processed;
    p.ErrorCount = errors;
    return p;
  };
  struct Step {
    sync::SyncProgress p;
    milliseconds at;
    bool passes;
  };
  std::vector<Step> steps = {
      {record("scanning", 0, 0), milliseconds(0), true},     // the first
      {record("scanning", 0, 0), milliseconds(1), false},    // too soon
      {record("uploading", 0, 0), milliseconds(2), true},    // a new phase
      {record("uploading", 1, 0), milliseconds(3), false},   //
      {record("uploading", 2, 1), milliseconds(4), true},    // a new error
      {record("uploading", 3, 1), milliseconds(30), false},  //
      {record("uploading", 4, 1), milliseconds(54), true},   // the gap has passed
      {record("uploading", 5, 1), milliseconds(60), false},  //
      {record("uploading", 6, 1), milliseconds(70), false},  //
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(throttle.Pass(steps[i].p, t0 + steps[i].at), steps[i].passes) << i;
  }
  auto held = throttle.Held();
  ASSERT_TRUE(held);
  EXPECT_EQ(*held, record("uploading", 6, 1));
  EXPECT_FALSE(throttle.Held());
}

// The pace is that of the last few seconds, unknown before a second of it;
// the time left is the slower of the bytes' and the files' estimates.
TEST(TransferRateTest, PaceOverTheWindowAndTheSlowerEstimate) {
  using std::chrono::milliseconds;
  const auto t0 = TransferRate::Clock::now();
  TransferRate rate;
  rate.Add(t0, 0, 0);
  rate.Add(t0 + milliseconds(500), 500, 1);
  EXPECT_EQ(rate.BytesPerSecond(), 0) << "half a second says nothing yet";
  EXPECT_FALSE(rate.SecondsLeft(1000, 1));
  rate.Add(t0 + milliseconds(2000), 2000, 2);  // 1000 B/s, 1 file/s
  EXPECT_EQ(rate.BytesPerSecond(), 1000);
  EXPECT_EQ(rate.SecondsLeft(5000, 1), 5) << "bytes are slower";
  EXPECT_EQ(rate.SecondsLeft(100, 30), 30) << "files are slower";
  EXPECT_EQ(rate.SecondsLeft(1, 0), 1) << "rounded up";
  EXPECT_EQ(rate.SecondsLeft(0, 0), 0);
  // A stall: the window slides past the bytes that moved.
  rate.Add(t0 + milliseconds(9000), 2000, 2);
  rate.Add(t0 + milliseconds(12000), 2000, 2);
  EXPECT_EQ(rate.BytesPerSecond(), 0);
  EXPECT_FALSE(rate.SecondsLeft(1000, 1)) << "no pace, no estimate";
}

// A run of many files sends far fewer progress events than records, and the
// last one is the run's final state.
TEST_F(SyncRunsTest, ProgressEventsAreThrottledAndEndOnTheFinalState) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) writeFile(one + "/f" + std::to_string(i) + ".txt");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runToEnd(&one), "sync:complete");
  const auto took = std::chrono::steady_clock::now() - start;
  std::vector<nlohmann::json> progress;
  for (const auto& e : shell->Events()) {
    if (e.name == "sync:progress") progress.push_back(e.payload);
  }
  ASSERT_FALSE(progress.empty());
  // One per gap at most, plus the first, three phase changes and the last.
  EXPECT_LE(progress.size(), static_cast<size_t>(took / ProgressThrottle::kGap) + 5);
  EXPECT_LT(progress.size(), static_cast<size_t>(kFiles));
  EXPECT_EQ(progress.back()["phase"], "complete");
  EXPECT_EQ(progress.back()["processedFiles"], kFiles);
  EXPECT_EQ(progress.back()["totalFiles"], kFiles);
}

// With four uploads in flight and the server holding one answer, the events
// show the other files ending, one of them failed, and their bytes, while
// the held one is still out; the run then ends on the full count.
TEST_F(SyncRunsTest, ProgressMovesWhileTheServerHoldsAnUpload) {
  cfg.ParallelUploads = 4;
  shared->Set(cfg);
  constexpr int kFiles = 5;
  constexpr int64_t kSize = 20000;
  for (int i = 0; i < kFiles; ++i)
    std::ofstream(one + "/f" + std::to_string(i) + ".txt") << std::string(kSize, 'x');
  server.AddFault(kivrel::testing::Fault::HeldUpload());
  server.FailNextUploads(1, 500, "disk full");

  shell->Clear();
  ASSERT_TRUE(runs->StartFolder(setup(), one));
  ASSERT_TRUE(server.WaitForHeld(1));
  const auto moved = [](const std::vector<kivrel::testing::RecordedEvent>& events) {
    for (const auto& e : events) {
      if (e.name != "sync:progress") continue;
      const auto& p = e.payload;
      if (p["folderDoneFiles"] == kFiles - 1 && p["folderFailedFiles"] == 1 && p["errorCount"] == 1 &&
          p["processedBytes"].get<int64_t>() >= (kFiles - 1) * kSize)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(shell->WaitFor(moved)) << "the finished and failed files never showed";
  // All of it while the held upload had no answer yet.
  EXPECT_EQ(shell->WaitForEvent("sync:error", 0, std::chrono::milliseconds(0)), -1);
  server.ReleaseHeld();
  ASSERT_TRUE(runs->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(shell->EventNames().back(), "sync:error");

  nlohmann::json last;
  for (const auto& e : shell->Events()) {
    if (e.name == "sync:progress") last = e.payload;
  }
  EXPECT_EQ(last["phase"], "complete");
  EXPECT_EQ(last["doneFiles"], kFiles);
  EXPECT_EQ(last["processedFiles"], kFiles - 1);
  EXPECT_EQ(last["totalBytes"], kFiles * kSize);
  EXPECT_EQ(last["processedBytes"], kFiles * kSize);
  EXPECT_EQ(last["folder"], one);
  EXPECT_EQ(last["folderIndex"], 1);
  EXPECT_EQ(last["folderCount"], 1);
  EXPECT_TRUE(last.contains("bytesPerSecond"));
  EXPECT_TRUE(last.contains("etaSeconds"));
  // A run with a failed file went through, with a problem: its time is not
  // that of a run that completed.
  const auto states = runs->FolderStates();
  ASSERT_TRUE(states.contains(one));
  EXPECT_EQ(states.at(one).Outcome, FolderRunState::kProblems);
  EXPECT_EQ(states.at(one).LastCompleted, 0);
}

// A run stopped in its second folder ends that folder as paused or
// cancelled and keeps its last completed time; the first folder went through.
TEST_F(SyncRunsTest, AStoppedRunKeepsTheFolderItsLastCompletedTime) {
  writeFile(two + "/a.txt");
  ASSERT_EQ(runToEnd(nullptr), "sync:complete");
  const auto before = runs->FolderStates();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before.at(one).Outcome, FolderRunState::kCompleted);
  EXPECT_GT(before.at(two).LastCompleted, 0);

  struct Case {
    bool pause;
    std::string_view outcome;
  };
  int n = 0;
  for (const Case c : {Case{true, FolderRunState::kPaused}, Case{false, FolderRunState::kCancelled}}) {
    SCOPED_TRACE(c.outcome);
    // Two new files: the run is stopped while the first is out.
    writeFile(two + "/b" + std::to_string(n) + "x.txt");
    writeFile(two + "/b" + std::to_string(n++) + "y.txt");
    server.AddFault(kivrel::testing::Fault::HeldUpload());
    shell->Clear();
    ASSERT_TRUE(runs->StartFull(setup()));
    ASSERT_TRUE(server.WaitForHeld(1));
    if (c.pause) {
      auto stopped = runs->Interrupt();
      ASSERT_TRUE(stopped);
      EXPECT_FALSE(stopped->folder) << "a full run";
    } else {
      ASSERT_TRUE(runs->Stop());
    }
    server.ReleaseHeld();
    ASSERT_TRUE(runs->WaitIdle(std::chrono::seconds(60)));
    const auto events = shell->Events();
    ASSERT_EQ(events.back().name, "sync:cancelled");
    EXPECT_EQ(events.back().payload.value("paused", false), c.pause);
    const auto after = runs->FolderStates();
    EXPECT_EQ(after.at(one).Outcome, FolderRunState::kCompleted);
    EXPECT_EQ(after.at(two).Outcome, c.outcome);
    EXPECT_EQ(after.at(two).LastCompleted, before.at(two).LastCompleted);
  }
  EXPECT_FALSE(runs->Interrupt()) << "nothing runs";
}

TEST_F(SyncRunsTest, StartsAreCheckedInOneOrder) {
  auto s = setup();
  s.engine = nullptr;
  EXPECT_EQ(runs->StartFull(s).error().message(), "sync engine not initialized");
  EXPECT_EQ(runs->StartFolder(s, one).error().message(), "sync engine not initialized");
  config::Config bad = cfg;
  bad.APIKey.clear();
  s = setup();
  s.config = std::make_shared<const config::Config>(bad);
  EXPECT_EQ(runs->StartFolder(s, "/elsewhere").error().message(),
            "invalid configuration: apiKey is required");
  EXPECT_EQ(runs->StartFolder(setup(), one + "/").error().message(),
            "folder not found in configuration: " + one + "/");
  EXPECT_EQ(runs->Stop().error().message(), "no sync operation in progress");
  EXPECT_TRUE(shell->Events().empty());
  EXPECT_TRUE(log->GetLogs().empty());
}

// An older file may still hold a folder inside another. The run resolves the
// folders once, by the rule the engine syncs by: a change in the inner folder
// is refused at its start with the reason, and a full run syncs the outer
// folder, the inner one's files with it, once.
TEST_F(SyncRunsTest, AFolderInsideAnotherIsRefusedAtTheStartAndSyncedWithItsOuterFolder) {
  const std::string inner = one + "/inner";
  fs::create_directories(inner);
  writeFile(one + "/a.txt");
  writeFile(inner + "/b.txt");
  cfg.SyncFolders =
      std::vector<config::SyncFolder>{{one, "col-1", std::nullopt}, {inner, "col-2", std::nullopt}};
  shared->Set(cfg);
  const std::string why = "folder " + inner + " lies inside folder " + one;

  auto refused = runs->StartFolder(setup(), inner);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "folder left out of the sync: " + why);
  EXPECT_FALSE(runs->Active());
  EXPECT_TRUE(shell->Events().empty());
  EXPECT_EQ(warnings(), std::vector<std::string>{"Folder left out of the sync: " + why});

  EXPECT_EQ(runToEnd(nullptr), "sync:complete");
  auto files = server.Files();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) EXPECT_EQ(f.collectionId, "col-1") << f.name;
  EXPECT_TRUE(problems().empty());
  EXPECT_EQ(engine->GetStatus().FilesProcessed, 2);
  EXPECT_FALSE(engine->GetStatus().LastError);
}

TEST_F(SyncRunsTest, OneEndEventPerRunAndTheNextStartIsRefusedMeanwhile) {
  writeFile(one + "/a.txt");
  slowUploads(std::chrono::milliseconds(500));
  ASSERT_TRUE(runs->StartFolder(setup(), one));
  EXPECT_EQ(runs->StartFull(setup()).error().message(), "sync already in progress");
  ASSERT_TRUE(runs->WaitIdle(std::chrono::seconds(60)));
  auto names = shell->EventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "sync:complete"), 1);
  EXPECT_EQ(names.back(), "sync:complete");
  EXPECT_EQ(runs->Stop().error().message(), "no sync operation in progress");
}

TEST_F(SyncRunsTest, ProblemsArePerFolderAndLastUntilTheFolderSucceeds) {
  writeFile(one + "/a.txt");
  writeFile(one + "/b.txt");
  writeFile(two + "/c.txt");
  const auto before = std::chrono::system_clock::now();

  server.FailNextUploads(2);
  EXPECT_EQ(runToEnd(&one), "sync:error");
  auto found = problems();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].File, "a.txt");
  EXPECT_EQ(found[0].Folder, one);
  EXPECT_TRUE(found[0].Message.starts_with("failed to upload: ")) << found[0].Message;
  EXPECT_GE(found[0].Time, std::chrono::system_clock::to_time_t(before));
  EXPECT_EQ(ToJson(found[1]), (nlohmann::json{{"file", "b.txt"},
                                              {"folder", one},
                                              {"message", found[1].Message},
                                              {"time", found[1].Time},
                                              {"path", one + "/b.txt"}}));
  auto logged = errors();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0], "Failed to sync a.txt: " + found[0].Message) << "each file's error is an error line";

  // Another folder's run leaves them; its own problem comes after them.
  server.FailNextUploads(1);
  EXPECT_EQ(runToEnd(&two), "sync:error");
  found = problems();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[2].File, "c.txt");
  EXPECT_EQ(found[2].Folder, two);

  // The folder's next run replaces its problems; a success clears them.
  EXPECT_EQ(runToEnd(&one), "sync:complete");
  found = problems();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Folder, two);
  EXPECT_EQ(runToEnd(nullptr), "sync:complete");
  EXPECT_TRUE(problems().empty()) << "a successful full run clears every folder";
}

// The folder a run stopped in keeps the problems of the files the run did
// not reach.
TEST_F(SyncRunsTest, ACancelledRunKeepsEarlierProblems) {
  writeFile(one + "/z.txt");
  server.FailNextUploads(1);
  EXPECT_EQ(runToEnd(&one), "sync:error");
  ASSERT_EQ(problems().size(), 1u);

  writeFile(one + "/a.txt");
  slowUploads(std::chrono::milliseconds(1500));
  shell->Clear();
  ASSERT_TRUE(runs->StartFolder(setup(), one));
  ASSERT_GE(shell->WaitForEvent("sync:progress"), 0);
  ASSERT_TRUE(runs->Stop());
  ASSERT_TRUE(runs->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(shell->EventNames().back(), "sync:cancelled");
  ASSERT_EQ(problems().size(), 1u);
  EXPECT_EQ(problems()[0].File, "z.txt");
}

// Problems live in the state store: a new store over the same file (a
// restart) still has them, until the folder's next complete run no longer
// meets the file: it uploaded, vanished or is left out now.
TEST_F(SyncRunsTest, ProblemsOutliveARestartUntilTheFileUploadsVanishesOrIsLeftOut) {
  for (const char* name : {"a.txt", "b.txt", "c.md", "d.txt"}) writeFile(one + "/" + name);
  cfg.FileTypes = std::vector<std::string>{".txt", ".md"};
  shared->Set(cfg);
  server.FailNextUploads(3);
  EXPECT_EQ(runToEnd(&one), "sync:error");
  ASSERT_EQ(problems().size(), 3u);

  ASSERT_TRUE(state->Close());
  auto reopened = store::NewSQLiteStore(dir / "state.db");
  ASSERT_TRUE(reopened) << reopened.error().message();
  state = *reopened;
  engine = sync::NewEngine(api::NewClient(cfg.ServerURL, cfg.APIKey), state, log);
  auto kept = problems();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Path, one + "/a.txt");
  EXPECT_EQ(kept[2].Path, one + "/c.md");

  // The other folder's run leaves them be.
  EXPECT_EQ(runToEnd(&two), "sync:complete");
  EXPECT_EQ(problems().size(), 3u);

  fs::remove(one + "/b.txt");
  cfg.FileTypes = std::vector<std::string>{".txt"};
  shared->Set(cfg);
  EXPECT_EQ(runToEnd(&one), "sync:complete");
  EXPECT_TRUE(problems().empty());
  EXPECT_EQ(server.Files().size(), 2u) << "a.txt went up this time";
}

TEST_F(SyncRunsTest, ProblemsKeepTheNewestFiveHundred) {
  const size_t n = SyncRuns::kMaxProblems + 3;
  for (size_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%04zu.txt", i);
    writeFile(one + name);
  }
  kivrel::testing::Fault refuse;
  refuse.method = "POST";
  refuse.path = "/files";
  refuse.status = 500;
  refuse.body = R"({"error":"disk full"})";
  server.AddFault(refuse);
  runToEnd(&one);
  auto found = problems();
  ASSERT_EQ(found.size(), SyncRuns::kMaxProblems);
  std::vector<std::string> files;
  for (const auto& p : found) files.push_back(p.File);
  EXPECT_EQ(std::count(files.begin(), files.end(), "f0502.txt"), 1) << "the newest are kept";
  EXPECT_EQ(std::count(files.begin(), files.end(), files.front()), 1);
  EXPECT_NE(files.front(), "f0000.txt") << "the oldest are dropped";
}

}  // namespace
}  // namespace kivrel::app

namespace kivrel::app {
namespace {

TEST_F(SyncRunsTest, ProgressEventsCutErrorTextsAndCarryTheListOnlyWhenItChanged) {
  for (int i = 0; i < 3; ++i) writeFile(one + "/f" + std::to_string(i) + ".txt");
  const std::string longText(1500, 'e');
  server.FailNextUploads(3, 500, longText);
  EXPECT_EQ(runToEnd(&one), "sync:error");

  std::optional<int64_t> count;
  size_t listed = 0;
  for (const auto& e : shell->Events()) {
    if (e.name != "sync:progress") continue;
    const int64_t now = e.payload["errorCount"];
    EXPECT_EQ(e.payload.contains("errors"), count != now) << e.payload.dump();
    count = now;
    if (!e.payload.contains("errors")) continue;
    listed = e.payload["errors"].size();
    for (const auto& err : e.payload["errors"]) EXPECT_LE(err["message"].get<std::string>().size(), 303u);
  }
  EXPECT_EQ(listed, 3u);
  auto found = problems();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_NE(found[0].Message.find(longText), std::string::npos) << "the problem keeps the whole text";
}

TEST_F(SyncRunsTest, AFullRunOverAMissingFolderIsAFailedRunWithItsProblem) {
  fs::remove_all(two);
  writeFile(one + "/a.txt");
  EXPECT_EQ(runToEnd(nullptr), "sync:error");
  auto found = problems();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Folder, two);
  EXPECT_EQ(found[0].Message, "folder not found");
  EXPECT_EQ(server.Files().size(), 1u) << "the other folder still syncs";
}

TEST_F(SyncRunsTest, HeldDeletesAreAskedAbout) {
  for (int i = 0; i < 60; ++i) writeFile(one + "/f" + std::to_string(i) + ".txt");
  EXPECT_EQ(runToEnd(&one), "sync:complete");
  for (int i = 0; i < 59; ++i) fs::remove(one + "/f" + std::to_string(i) + ".txt");
  EXPECT_EQ(runToEnd(&one), "sync:complete");
  nlohmann::json asked;
  for (const auto& e : shell->Events()) {
    if (e.name == "sync:confirm-deletes") asked = e.payload;
  }
  EXPECT_EQ(asked["folder"], one);
  EXPECT_EQ(asked["count"], 59);
  EXPECT_EQ(asked["examples"].size(), 5u);
  EXPECT_EQ(server.Files().size(), 60u);
}

}  // namespace
}  // namespace kivrel::app
