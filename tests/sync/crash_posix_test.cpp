// A sync process killed with SIGKILL in the middle of a large run: the state
// store must stay whole, no server copy of a file that still exists may be
// lost, and the next run must finish the job and leave no copy nobody
// records, not even of the uploads then in flight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "api/client.h"
#include "config/shared_config.h"
#include "configured_engine.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using testutil::TempDir;
using testutil::writeFile;

constexpr int kFiles = 1200;
// Uploads at once: each may reach the server unanswered when the process dies.
constexpr int kParallel = 4;
constexpr const char* kDbEnv = "KIVREL_CRASH_DB";
constexpr const char* kFolderEnv = "KIVREL_CRASH_FOLDER";
constexpr const char* kServerEnv = "KIVREL_CRASH_SERVER";

std::shared_ptr<testutil::ConfiguredEngine> makeEngine(const std::string& server, const std::string& db,
                                                       const std::string& folder) {
  auto opened = store::NewSQLiteStore(db);
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    return nullptr;
  }
  config::Config c = config::DefaultConfig();
  c.SyncFolders = std::vector<config::SyncFolder>{{folder, "col-1", {{".txt"}}}};
  c.ParallelUploads = kParallel;
  auto cfg = std::make_shared<config::SharedConfig>(std::move(c));
  return testutil::NewConfiguredEngine(api::NewClient(server, "test-key"), *opened, cfg,
                                       logger::Logger::New(100, testutil::devNull()));
}

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The run that gets killed, started by the test below in a process of its own.
TEST(CrashTest, DISABLED_ChildRun) {
  const char* db = std::getenv(kDbEnv);
  const char* folder = std::getenv(kFolderEnv);
  const char* server = std::getenv(kServerEnv);
  if (db == nullptr || folder == nullptr || server == nullptr) GTEST_SKIP() << "run by CrashTest only";
  auto engine = makeEngine(server, db, folder);
  ASSERT_TRUE(engine);
  (void)engine->Sync(Context(), nullptr);
}

TEST(CrashTest, KilledMidRunLeavesAConsistentStoreAndTheNextRunFinishes) {
  TempDir dir;
  const std::string folder = dir / "docs";
  const std::string db = dir / "state.db";
  testing::FakeServer server;
  for (int i = 0; i < kFiles; ++i)
    writeFile(folder + "/f" + std::to_string(i) + ".txt", "v1-" + std::to_string(i));
  {
    auto engine = makeEngine(server.BaseURL(), db, folder);
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->Sync(Context(), nullptr));
  }
  ASSERT_EQ(server.Files().size(), size_t{kFiles});

  // Half the files change, a tenth vanish.
  for (int i = 0; i < kFiles / 2; ++i)
    writeFile(folder + "/f" + std::to_string(i) + ".txt", "v2-" + std::to_string(i));
  for (int i = kFiles - kFiles / 10; i < kFiles; ++i)
    std::filesystem::remove(folder + "/f" + std::to_string(i) + ".txt");

  // Slow answers keep the killed run busy long enough to be caught midway.
  testing::Fault slow;
  slow.delay = std::chrono::milliseconds(3);
  server.AddFault(slow);
  server.ClearRequests();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv(kDbEnv, db.c_str(), 1);
    ::setenv(kFolderEnv, folder.c_str(), 1);
    ::setenv(kServerEnv, server.BaseURL().c_str(), 1);
    ::execl("/proc/self/exe", "crash-child", "--gtest_also_run_disabled_tests",
            "--gtest_filter=CrashTest.DISABLED_ChildRun", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const bool midway = server.WaitForRequests(kFiles / 4);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(midway) << "the killed run made too few requests";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
  server.ClearFaults();

  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string check;
    sqlite3_exec(
        raw, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) += values[0] ? values[0] : "";
          return 0;
        },
        &check, nullptr);
    sqlite3_close(raw);
    EXPECT_EQ(check, "ok");
  }

  auto engine = makeEngine(server.BaseURL(), db, folder);
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->Sync(Context(), nullptr));

  // Every file still there has one record, pointing at a server copy with
  // its current content; nothing of a vanished file is left.
  auto opened = store::NewSQLiteStore(db);
  ASSERT_TRUE(opened);
  auto records = (*opened)->ListAllSyncedFiles();
  ASSERT_TRUE(records);
  std::map<std::string, std::string> remoteOf;
  for (const auto& r : *records) remoteOf[r.LocalPath] = r.RemoteFileID;
  std::set<std::string> local;
  for (const auto& e : std::filesystem::directory_iterator(folder)) local.insert(e.path().string());
  ASSERT_EQ(remoteOf.size(), local.size());
  for (const auto& path : local) {
    ASSERT_TRUE(remoteOf.contains(path)) << path;
    auto copy = server.File(remoteOf[path]);
    ASSERT_TRUE(copy) << "the server copy of " << path << " was lost";
    EXPECT_EQ(copy->content, readAll(path)) << path;
  }
  const auto files = server.Files();
  EXPECT_EQ(files.size(), local.size()) << "copies nobody records";
  for (const auto& f : files) {
    const int n = std::stoi(f.name.substr(1));
    EXPECT_LT(n, kFiles - kFiles / 10) << f.name << " vanished locally but stayed on the server";
  }
}

}  // namespace
}  // namespace kivrel::sync
