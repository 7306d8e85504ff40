// Names that are not UTF-8: the server cannot keep them apart, so the scan
// hands them to the caller to report instead of uploading them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "config/shared_config.h"
#include "configured_engine.h"
#include "fake_server/fake_server.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "sync/folder_files.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::UnorderedElementsAre;
using testutil::TempDir;
using testutil::writeFile;

TEST(BadNames, LeftOutOfTheScanAndReportedWithTheirBytesEscaped) {
  TempDir dir;
  writeFile(dir / "ok.txt");
  writeFile(dir / "caf\xC3\xA9.txt");
  writeFile(dir / "bad-\xFF.txt");
  writeFile(dir / "bad-\xFE.txt");  // the same name as the one above once the bytes are replaced
  writeFile(dir / "d\xE9j\xE0/inner.txt");
  writeFile(dir / "skipped-\xFF.pdf");  // not a wanted type: neither scanned nor reported
  const ExtensionSet exts({".txt"});

  std::vector<std::string> visited;
  std::vector<std::pair<std::string, bool>> bad;
  auto visit = [&](std::string_view path, std::string_view, const FileTime&, int64_t) {
    visited.emplace_back(path.substr(dir.path().size() + 1));
  };
  auto walked = WalkFiles(Context(), dir.path(), exts, visit, nullptr, nullptr, nullptr,
                          [&](std::string_view path, bool isDirectory) {
                            bad.emplace_back(std::string(path.substr(dir.path().size() + 1)), isDirectory);
                          });
  ASSERT_TRUE(walked) << walked.error().message();
  EXPECT_THAT(visited, UnorderedElementsAre("ok.txt", "caf\xC3\xA9.txt"));
  EXPECT_THAT(bad, UnorderedElementsAre(std::pair<std::string, bool>{"bad-\xFF.txt", false},
                                        std::pair<std::string, bool>{"bad-\xFE.txt", false},
                                        std::pair<std::string, bool>{"d\xE9j\xE0", true}));
  EXPECT_EQ(BadNameMessage(dir / "bad-\xFF.txt", false),
            "File " + dir.path() + "/bad-\\xff.txt skipped: its name is not valid UTF-8");
  EXPECT_EQ(BadNameMessage(dir / "d\xE9j\xE0", true),
            "Folder " + dir.path() + "/d\\xe9j\\xe0 skipped: its name is not valid UTF-8");

  // A caller that takes no report gets every file, as before.
  visited.clear();
  ASSERT_TRUE(WalkFiles(Context(), dir.path(), exts, visit));
  EXPECT_EQ(visited.size(), 5u);
}

// A run uploads the good names, reports each bad one once with its bytes
// escaped, and leaves alone the server copy an older version sent under it.
TEST(BadNames, ARunUploadsTheRestAndKeepsWhatWasSentBefore) {
  TempDir dir, dbDir;
  writeFile(dir / "ok.txt");
  writeFile(dir / "bad-\xFF.txt");
  testing::FakeServer server;
  auto db = store::NewSQLiteStore(dbDir / "state.db");
  ASSERT_TRUE(db);
  // As an older version recorded it: a server copy under the garbled name.
  store::SyncedFile earlier{.ID = "r0",
                            .LocalPath = dir / "bad-\xFF.txt",
                            .RemoteFileID = "old-copy",
                            .CollectionID = "col-1",
                            .ModifiedAt = 1,
                            .SyncedAt = 1,
                            .Status = "synced"};
  ASSERT_TRUE((*db)->UpsertSyncedFile(earlier));
  auto cfg = std::make_shared<config::SharedConfig>();
  config::Config c = config::DefaultConfig();
  c.SyncFolders = std::vector<config::SyncFolder>{{dir.path(), "col-1", std::nullopt, {}}};
  cfg->Set(c);
  auto engine = testutil::NewConfiguredEngine(api::NewClient(server.BaseURL(), "test-key"), *db, cfg,
                                              logger::Logger::New(100, testutil::devNull()));
  SyncProgress last;
  auto done = engine->Sync(Context(), [&](SyncProgress p) { last = std::move(p); });
  EXPECT_FALSE(done);  // the bad name is a problem of the run
  ASSERT_EQ(server.Files().size(), 1u);
  EXPECT_EQ(server.Files()[0].name, "ok.txt");
  EXPECT_TRUE(server.RequestsTo("/files/old-copy").empty()) << "the earlier copy was deleted";
  ASSERT_EQ(last.Errors.size(), 1u);
  EXPECT_EQ(last.Errors[0].File, dir.path() + "/bad-\\xff.txt");
  EXPECT_EQ(last.Errors[0].Message, BadNameMessage(dir / "bad-\xFF.txt", false));
}

}  // namespace
}  // namespace kivrel::sync
