/*
 * Checks what the application builds at start from the configuration it finds: defaults with only
 * a store when no file exists, a warning that leaves a broken file untouched, the trigger each
 * sync mode adds, and no client or engine without a key or a store. It also checks how calls,
 * closes and history queries behave before or while startup finishes. Each test drives the AppTest
 * fixture's start and then reads the log lines, CurrentServices and the shell's recorded calls.
 */
#include <sqlite3.h>

#include <sstream>
#include <thread>

#include "app/app_fixture.h"

namespace kivrel::app::testing {
namespace {

TEST_F(AppTest, StartupWithoutConfigFileUsesDefaultsAndOpensStore) {
  start();
  auto m = messages();
  // The first three log lines must be, in order, the start, the loaded configuration and the
  // opened store.
  ASSERT_GE(m.size(), 3u);
  EXPECT_EQ(m[0], "Application started");
  EXPECT_EQ(m[1], "Configuration loaded successfully");
  EXPECT_EQ(m[2], "State store initialized");
  auto s = app->CurrentServices();
  EXPECT_TRUE(s.state);
  // With defaults only the store is built: no client, engine or trigger.
  EXPECT_FALSE(s.api);
  EXPECT_FALSE(s.engine);
  EXPECT_FALSE(s.fileWatcher || s.sched);

  auto c = app->GetConfig();
  EXPECT_EQ(c.SyncMode, "manual");
  EXPECT_EQ(c.SyncInterval, 15);
  EXPECT_EQ(c.FileTypes.size(), 14u);
  EXPECT_TRUE(c.SyncFolders.empty());
  EXPECT_FALSE(fs::exists(configDir + "/config.json")) << "defaults are not written";
  EXPECT_TRUE(server->Requests().empty()) << "no client, no request";
}

TEST_F(AppTest, StartupWithBrokenConfigWarnsAndKeepsTheFile) {
  fs::create_directories(configDir);
  std::ofstream(configDir + "/config.json") << "{not json";
  start();
  auto logs = app->GetLogs();
  ASSERT_GE(logs.size(), 2u);
  // Entry 1 is the parse failure, logged at warn level, and startup goes on with the default
  // settings.
  EXPECT_EQ(logs[1].Level, "warn");
  EXPECT_TRUE(logs[1].Message.starts_with("Failed to load config: failed to parse config file: "))
      << logs[1].Message;
  EXPECT_EQ(app->GetConfig().SyncMode, "manual");
  std::ifstream in(configDir + "/config.json");
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{not json");
}

struct ModeCase {
  const char* mode;
  bool watcher;
  bool sched;
  const char* triggerLine;  // a line the trigger writes at start, or ""
};

class StartupModeTest : public AppTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StartupModeTest, AssemblesServicesForTheMode) {
  const auto& p = GetParam();
  std::string dir = makeFolder("docs", {"a.txt"});
  writeConfig(configured(p.mode, {folder(dir)}));
  start();
  auto m = messages();
  EXPECT_TRUE(inOrder(m, {"Application started", "Configuration loaded successfully",
                          "State store initialized", "Connected to server: " + server->BaseURL()}));
  auto s = app->CurrentServices();
  EXPECT_TRUE(s.state && s.api && s.engine);
  EXPECT_EQ(s.fileWatcher, p.watcher);
  EXPECT_EQ(s.sched, p.sched);
  // An empty triggerLine has a zero first character, which skips this check.
  if (*p.triggerLine) {
    EXPECT_EQ(countOf(p.triggerLine), 1) << ::testing::PrintToString(m);
  }
  // Watcher mode can start a catch-up run at once, so the no-request check holds only for the
  // other modes.
  if (!p.watcher) {
    EXPECT_TRUE(server->Requests().empty()) << "startup makes no request";
  }

  app->shutdown();
  s = app->CurrentServices();
  EXPECT_FALSE(s.fileWatcher || s.sched) << "shutdown stops the trigger";
  EXPECT_TRUE(s.engine && s.state) << "and nothing else";
}

// The bogus mode is built like manual, with neither watcher nor scheduler; the name generator
// makes each mode string the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Modes, StartupModeTest,
    ::testing::Values(ModeCase{"manual", false, false, ""}, ModeCase{"bogus", false, false, ""},
                      ModeCase{"watcher", true, false, "[watcher] started watching 1 folder(s)"},
                      ModeCase{"scheduled", false, true,
                               "[scheduler] started \xE2\x80\x94 interval: 15 min"}),
    [](const auto& param) { return std::string(param.param.mode); });

TEST_F(AppTest, StartupWithUrlButNoKeyHasNoEngine) {
  std::string dir = makeFolder("docs", {"a.txt"});
  json c = configured("watcher", {folder(dir)});
  // An empty key stops the client from being built, and the engine and trigger with it, even in
  // watcher mode.
  c["apiKey"] = "";
  writeConfig(c);
  start();
  for (const auto& m : messages()) EXPECT_FALSE(m.starts_with("Connected to server")) << m;
  auto s = app->CurrentServices();
  EXPECT_TRUE(s.state);
  EXPECT_FALSE(s.api || s.engine || s.fileWatcher || s.sched);
  EXPECT_EQ(app->StartSync().error().message(), "sync engine not initialized");
  EXPECT_EQ(app->StopSync().error().message(), "no sync operation in progress");
}

TEST_F(AppTest, StoreFailureLeavesNoEngineAndSetConfigBuildsOnlyAClient) {
  std::string dir = makeFolder("docs", {"a.txt"});
  writeConfig(configured("scheduled", {folder(dir)}));
  fs::create_directories(configDir + "/state.db");  // a directory cannot be opened as a database
  start();
  auto logs = app->GetLogs();
  bool sawError = false;
  for (const auto& e : logs) {
    // sawError keeps the level of the last store failure line, which must be error.
    if (e.Message.starts_with("Failed to initialize state store: ")) sawError = e.Level == "error";
    EXPECT_FALSE(e.Message.starts_with("Connected to server")) << e.Message;
  }
  EXPECT_TRUE(sawError);
  auto s = app->CurrentServices();
  EXPECT_FALSE(s.state || s.api || s.engine || s.sched);

  // A valid configuration saved afterwards builds the client, but with no store neither an engine
  // nor a scheduler follows.
  ConfigInput in;
  in.ServerURL = server->BaseURL();
  in.APIKey = "test-key";
  in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-1", std::nullopt}};
  in.SyncMode = "scheduled";
  ASSERT_TRUE(app->SetConfig(in));
  s = app->CurrentServices();
  EXPECT_TRUE(s.api);
  EXPECT_FALSE(s.engine || s.sched);
  EXPECT_EQ(app->StartSync().error().message(), "sync engine not initialized");
}

TEST_F(AppTest, CallsBeforeStartupAreAnsweredSensibly) {
  // A 20 ms wait lets these calls, made before start, give up quickly and answer empty.
  app->SetStartupWaitForTesting(std::chrono::milliseconds(20));
  EXPECT_TRUE(app->GetLogs().empty());
  EXPECT_EQ(app->ClearLogs().error().message(), "logger not initialized");
  EXPECT_TRUE(app->GetSyncedFiles().empty());
  auto st = app->GetSyncStatus();
  EXPECT_FALSE(st.IsSyncing);
  EXPECT_FALSE(st.LastSyncTime);
  EXPECT_EQ(app->StartSync().error().message(), "sync engine not initialized");
  EXPECT_EQ(app->StopSync().error().message(), "no sync operation in progress");
  EXPECT_FALSE(app->beforeClose()) << "no configuration yet: the close goes through";

  // GetConfig waits for the first phase and then answers with what was loaded.
  app->SetStartupWaitForTesting(std::chrono::seconds(30));
  json c = configured("manual", {});
  c["serverUrl"] = "http://127.0.0.1:9";  // nothing listens; names are not needed here
  c["apiKey"] = "";
  writeConfig(c);
  ConfigResponse seen;
  // GetConfig on another thread must block until start loads the file; the 50 ms sleep lets it
  // begin waiting first, and seeing the written address shows that it waited.
  std::thread early([&] { seen = app->GetConfig(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  start();
  early.join();
  EXPECT_EQ(seen.ServerURL, "http://127.0.0.1:9");
}

// Closing with no run going: manual mode quits, the background modes go to
// the background, and only the first time ever says so in a notification.
TEST_F(AppTest, BeforeCloseFollowsTheCurrentMode) {
  // refuse is beforeClose's expected result, true when the close is held back; calls are the shell
  // calls it should make.
  struct Case {
    const char* mode;
    bool refuse;
    std::vector<std::string> calls;
  };
  std::string dir = makeFolder("docs", {});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  // Scheduled comes before watcher, so only its close tells the user; the later watcher close goes
  // to the background silently.
  for (const Case& c :
       {Case{"manual", false, {}}, Case{"other", false, {}}, Case{"scheduled", true, {"background:tell"}},
        Case{"watcher", true, {"background"}}}) {
    ConfigInput in;
    in.ServerURL = server->BaseURL();
    in.APIKey = "test-key";
    in.SyncFolders = std::vector<SyncFolderInput>{{dir, "col-1", std::nullopt}};
    in.SyncMode = c.mode;
    ASSERT_TRUE(app->SetConfig(in));
    // Waiting for any run that SetConfig started keeps its events out of the calls checked next.
    ASSERT_TRUE(app->WaitForRuns(std::chrono::seconds(60))) << "watcher mode's catch-up run";
    shell->Clear();
    EXPECT_EQ(app->beforeClose(), c.refuse) << c.mode;
    EXPECT_EQ(shell->Calls(), c.calls) << c.mode;
  }
  // QuitApp ends the program in a background mode too, and stops the trigger.
  ASSERT_TRUE(app->CurrentServices().fileWatcher);
  shell->Clear();
  app->QuitApp();
  EXPECT_EQ(shell->Calls(), std::vector<std::string>{"quit"});
  EXPECT_FALSE(app->CurrentServices().fileWatcher);
  EXPECT_FALSE(app->beforeClose());

  // The next start remembers that the user was told.
  writeConfig(configured("scheduled", {folder(dir)}));
  auto again = NewApp();
  auto otherShell = std::make_shared<RecordingShell>();
  again->startup(ctx, otherShell);
  EXPECT_TRUE(again->beforeClose());
  EXPECT_EQ(otherShell->Calls(), std::vector<std::string>{"background"});
  again->shutdown();
}

TEST_F(AppTest, WindowCallsShowThenRestore) {
  start();
  // A second launch brings the window up the same way ShowWindow does, so each adds show and then
  // restore.
  app->secondLaunch();
  app->ShowWindow();
  EXPECT_EQ(shell->Calls(), (std::vector<std::string>{"show", "restore", "show", "restore"}));
}

// The page asks for the history as soon as the configuration is there; a
// store still opening (a long migration, another holder of its lock) must not
// make that answer "no records".
TEST_F(AppTest, HistoryAskedWhileTheStoreOpensCountsEveryRecord) {
  const auto dir = makeFolder("docs", {"a.md", "b.md", "c.md"});
  writeConfig(configured("manual", {folder(dir)}));
  start();
  ASSERT_TRUE(app->StartSync());
  // This run saves three records before the application shuts down.
  waitForEnd();
  app->shutdown();
  app = NewApp();  // the old one lets go of the store

  // Another holder of the database's lock keeps the next start's store waiting.
  sqlite3* blocker = nullptr;
  // A second connection takes an exclusive lock on state.db, so the next start's store cannot open
  // yet.
  ASSERT_EQ(sqlite3_open((configDir + "/state.db").c_str(), &blocker), SQLITE_OK);
  sqlite3_busy_timeout(blocker, 5000);
  ASSERT_EQ(
      sqlite3_exec(blocker, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
      SQLITE_OK);
  // start runs on its own thread because opening the store waits on the lock.
  std::thread starting([&] { start(); });
  // WaitForConfig returns once the configuration is loaded, while the store is still waiting.
  ASSERT_TRUE(app->WaitForConfig(std::chrono::seconds(30)));
  // After half a second the lock is released, so the query below is made while the store is still
  // opening.
  std::thread releasing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(blocker);
  });
  const auto page = app->QuerySyncedFiles({});
  releasing.join();
  starting.join();
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Total, 3);
}

}  // namespace
}  // namespace kivrel::app::testing
