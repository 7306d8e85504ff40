// Fixture of the application tests: a fresh APPDATA, real folders, the fake
// document server and a recording shell.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/bridge_methods.h"
#include "app/recording_shell.h"
#include "common/context.h"
#include "fake_server/fake_server.h"
#include "support/temp_dir.h"

namespace kivrel::app::testing {

namespace fs = std::filesystem;
using kivrel::testing::RecordedEvent;
using kivrel::testing::RecordingShell;
using nlohmann::json;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = std::make_unique<kivrel::testing::TempDir>("kivrel-app");
    root = tmp->path();
    ::setenv("APPDATA", (root + "/appdata").c_str(), 1);
    configDir = root + "/appdata/Vorminthal-kivrel";
    kivrel::testing::FakeServerOptions opts;
    opts.collections = {{"col-1", "Documents", ""}, {"col-2", "Marketing Team", ""}};
    server = std::make_unique<kivrel::testing::FakeServer>(opts);
    shell = std::make_shared<RecordingShell>();
    app = NewApp();
  }

  void TearDown() override {
    (void)app->StopSync();
    EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
    app->shutdown();
    ctx.Cancel();
    server.reset();
    tmp.reset();
  }

  // Writes config.json the way a user's earlier save would (plain key).
  void writeConfig(const json& j) {
    fs::create_directories(configDir);
    std::ofstream(configDir + "/config.json") << j.dump(2);
  }

  json configured(const std::string& mode, const std::vector<json>& folders) {
    return {{"serverUrl", server->BaseURL()},
            {"apiKey", "test-key"},
            {"syncFolders", folders},
            {"syncMode", mode},
            {"syncInterval", 15}};
  }

  json folder(const std::string& path, const std::string& collection = "col-1") {
    return {{"folderPath", path}, {"collectionId", collection}, {"fileTypes", nullptr}};
  }

  // A folder with the given files (relative name → content).
  std::string makeFolder(const std::string& name, const std::vector<std::string>& files) {
    std::string dir = root + "/" + name;
    fs::create_directories(dir);
    for (const auto& f : files) writeFile(dir + "/" + f, "content of " + f);
    return dir;
  }

  // Dated a minute back: a file modified within the last seconds counts as
  // still changing and is uploaded again by the next run.
  static void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
  }

  void start() { app->startup(ctx, shell); }

  // Starts in watcher mode and lets the catch-up run of the start end, so
  // that the events recorded afterwards are the test's own.
  void startWatching() {
    start();
    ASSERT_GE(shell->WaitForEvent("sync:complete"), 0) << "the start's catch-up run";
    ASSERT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
    shell->Clear();
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : app->GetLogs()) out.push_back(e.Message);
    return out;
  }
  std::vector<std::string> levelled() const {
    std::vector<std::string> out;
    for (const auto& e : app->GetLogs()) out.push_back(e.Level + ": " + e.Message);
    return out;
  }
  int countOf(const std::string& message) const {
    auto m = messages();
    return static_cast<int>(std::count(m.begin(), m.end(), message));
  }

  // Waits for the run's end event and for the run task to finish.
  RecordedEvent waitForEnd() {
    bool ok = shell->WaitFor([](const std::vector<RecordedEvent>& ev) {
      return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) { return isEnd(e.name); });
    });
    EXPECT_TRUE(ok) << "no end event";
    EXPECT_TRUE(app->WaitForRuns(std::chrono::seconds(60)));
    auto events = shell->Events();
    int ends = 0;
    RecordedEvent last;
    for (const auto& e : events) {
      if (isEnd(e.name)) {
        ++ends;
        last = e;
      }
    }
    EXPECT_EQ(ends, 1) << "exactly one end event per run";
    return last;
  }

  static bool isEnd(const std::string& name) {
    return name == "sync:complete" || name == "sync:error" || name == "sync:cancelled";
  }

  // The phases of the progress events, each run of one phase once: on a busy
  // machine two records of a phase can be further apart than the throttle's gap.
  std::vector<std::string> progressPhases() const {
    std::vector<std::string> out;
    for (const auto& e : shell->Events()) {
      if (e.name != "sync:progress") continue;
      auto phase = e.payload["phase"].get<std::string>();
      if (out.empty() || out.back() != phase) out.push_back(std::move(phase));
    }
    return out;
  }

  // Slows every upload down so a run stays active for a while.
  void slowUploads(std::chrono::milliseconds delay) {
    kivrel::testing::Fault f;
    f.method = "POST";
    f.path = "/files";
    f.delay = delay;
    server->AddFault(f);
  }

  std::unique_ptr<kivrel::testing::TempDir> tmp;
  std::string root;
  std::string configDir;
  std::unique_ptr<kivrel::testing::FakeServer> server;
  std::shared_ptr<RecordingShell> shell;
  std::shared_ptr<App> app;
  Context ctx;
};

// True when `want` appears in `have` in order (other lines may come between).
inline bool inOrder(const std::vector<std::string>& have, const std::vector<std::string>& want) {
  size_t i = 0;
  for (const auto& h : have) {
    if (i < want.size() && h == want[i]) ++i;
  }
  return i == want.size();
}

}  // namespace kivrel::app::testing
