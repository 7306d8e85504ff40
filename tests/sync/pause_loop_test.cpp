// Runs stopped again and again while uploads are on their way (a pause, a
// Stop) leave, once a run goes through, exactly one server copy per file.
#include <gtest/gtest.h>

#include <set>
#include <thread>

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

TEST(PauseLoopTest, TenCancelsDuringAFirstSyncLeaveOneCopyPerFile) {
  TempDir dir, dbDir;
  testing::FakeServer server{[] {
    testing::FakeServerOptions o;
    o.collections = {{"col-1", "One", ""}};
    o.latency = std::chrono::milliseconds(20);  // the copy is stored before its answer goes out
    return o;
  }()};
  auto db = store::NewSQLiteStore(dbDir / "state.db");
  ASSERT_TRUE(db) << db.error().message();
  auto cfg = std::make_shared<config::SharedConfig>();
  config::Config c = config::DefaultConfig();
  c.ParallelUploads = 4;
  c.SyncFolders = {{dir.path(), "col-1", {{".txt"}}}};
  cfg->Set(std::move(c));
  auto engine = testutil::NewConfiguredEngine(api::NewClient(server.BaseURL(), "test-key"), *db, cfg,
                                              logger::Logger::New(1000, testutil::devNull()));
  constexpr int kFiles = 300;
  // 300 zero-padded names, f000.txt to f299.txt, so a run needs many requests.
  for (int i = 0; i < kFiles; ++i) writeFile(dir / fmt::format("f{:03}.txt", i));

  for (int pause = 0; pause < 10; ++pause) {
    Context ctx;
    const size_t before = server.Requests().size();
    std::thread runner([&] { (void)engine->Sync(ctx, nullptr); });
    (void)server.WaitForRequestsStarted(before + 12, std::chrono::seconds(10));
    ctx.Cancel();
    runner.join();
  }
  // One uncancelled run finishes what the cancelled ones left.
  ASSERT_TRUE(engine->Sync(Context(), nullptr));

  auto records = (*db)->ListAllSyncedFiles();
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), static_cast<size_t>(kFiles));
  std::set<std::string> recorded;
  for (const auto& r : *records) recorded.insert(r.RemoteFileID);
  std::set<std::string> stored;
  for (const auto& f : server.Files()) stored.insert(f.id);
  EXPECT_EQ(server.Files().size(), static_cast<size_t>(kFiles));
  // Equal id sets on both sides mean every server copy is recorded and no cancelled upload left an
  // orphan or a duplicate.
  EXPECT_EQ(stored, recorded);
}

}  // namespace
}  // namespace kivrel::sync
