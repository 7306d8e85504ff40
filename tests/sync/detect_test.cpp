/*
 * Tests change detection for a single sync folder. Each test seeds the SQLite state store with
 * synced-file records and writes files with chosen modification times into a temp folder. It then
 * calls detectChangesForFolder and checks the upload list, the delete list, the unchanged count
 * and the activity log lines. The engine reads the store through a HookedStore, so a test can make
 * store calls fail, while seeding goes straight to db_store. log->Clear() separates one
 * detection's messages from the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/shared_config.h"
#include "configured_engine.h"
#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "sync/engine.h"
#include "sync_test_util.h"

namespace kivrel::sync {
namespace {

using ::testing::ElementsAre;
using testutil::TempDir;
using testutil::writeFile;

class DetectTest : public ::testing::Test {
 protected:
  // state.db lives in its own temp dir, so a scan of `dir` never meets the database file.
  void SetUp() override {
    auto opened = store::NewSQLiteStore(db / "state.db");
    ASSERT_TRUE(opened) << opened.error().message();
    db_store = *opened;
    holder = std::make_shared<testutil::HookedStore>(db_store);
    // Detection talks to no server here, so the engine is built without an API client.
    engine = testutil::NewConfiguredEngine(nullptr, holder, cfg, log);
  }

  // The remote ID defaults to "r-" plus the path. Passing an explicit empty string keeps the
  // remote ID empty, because the optional then holds a value. An ASSERT in this void helper ends
  // only the helper, not the test.
  void record(const std::string& path, int64_t modifiedAt, int64_t syncedAt, std::string collection = "col-1",
              std::optional<std::string> remote = std::nullopt) {
    store::SyncedFile f{"id-" + path, path,    remote ? *remote : "r-" + path, collection, modifiedAt,
                        syncedAt,     "synced"};
    ASSERT_TRUE(db_store->UpsertSyncedFile(f));
  }

  // Writes a file with a whole-second modification time plus some nanoseconds.
  std::string file(const std::string& rel, int64_t mtime, const std::string& content = "x") {
    writeFile(dir / rel, content);
    // The fixed half second shows up in ModTime, as {2000, 500000000} below, while the log lines
    // print whole seconds only.
    testutil::setMTime(dir / rel, mtime, 500000000);
    // The full path is returned so it can serve directly as a record's LocalPath.
    return dir / rel;
  }

  std::vector<std::string> messages() {
    std::vector<std::string> out;
    // Each entry becomes "level message", for example "info Scanned 5 local files in folder ...".
    for (const auto& e : log->GetLogs()) out.push_back(e.Level + " " + e.Message);
    return out;
  }

  // By default only .pdf files are scanned, and only records of collection col-1 belong to this
  // folder.
  config::SyncFolder folder(std::vector<std::string> types = {".pdf"}) {
    return config::SyncFolder{dir.path(), "col-1", std::move(types)};
  }

  TempDir dir;
  TempDir db;
  std::shared_ptr<store::SQLiteStore> db_store;
  std::shared_ptr<testutil::HookedStore> holder;
  std::shared_ptr<config::SharedConfig> cfg = std::make_shared<config::SharedConfig>();
  std::shared_ptr<logger::Logger> log = logger::Logger::New(1000, testutil::devNull());
  std::shared_ptr<testutil::ConfiguredEngine> engine;
};

// uploadNames gives bare file names and deletePaths gives full local paths, both in the change
// set's own order, so ElementsAre checks the order as well.
std::vector<std::string> uploadNames(const ChangeSet& c) {
  std::vector<std::string> out;
  for (const auto& f : c.ToUpload) out.emplace_back(f.Filename());
  return out;
}
std::vector<std::string> deletePaths(const ChangeSet& c) {
  std::vector<std::string> out;
  for (const auto& r : c.ToDelete) out.push_back(r.LocalPath);
  return out;
}

// Traced outcome. mod.pdf's file second 2000 is greater than the record's 1999, so it is modified.
// new.pdf and Case.pdf have no matching record, so they are new. gone.pdf and case.pdf have
// records but no file, so they are deleted. Five records load and five files are scanned.
TEST_F(DetectTest, SortsFilesIntoNewModifiedUnchangedAndDeleted) {
  const std::string mod = file("mod.pdf", 2000);
  const std::string same = file("same.pdf", 3000, "grown content");
  const std::string older = file("older.pdf", 4000);
  file("new.pdf", 5000);
  file("Case.pdf", 6000);
  record(mod, 1999, 10);
  record(same, 3000, 20);                          // same second, size changed: unchanged
  record(older, 4100, 30);                         // record newer than the file: unchanged
  record(dir / "gone.pdf", 100, 50, "col-1", "");  // no remote ID: still deleted
  record(dir / "case.pdf", 6000, 40);              // differs only in case: not matched
  record(dir / "other.pdf", 100, 60, "col-2");     // another collection: not listed
  record(dir.path() + "2/x.pdf", 100, 70);         // a sibling folder: not listed

  auto changes = engine->detectChangesForFolder(Context(), folder());
  ASSERT_TRUE(changes) << changes.error().message();
  // The names come out in byte order: "Case.pdf" comes first because 'C' sorts before 'm' and 'n'.
  // They were written in a different order.
  EXPECT_THAT(uploadNames(*changes), ElementsAre("Case.pdf", "mod.pdf", "new.pdf"));
  // The deletes come out by descending syncedAt, gone (50) before case (40), as the record listing
  // does in the next test.
  EXPECT_THAT(deletePaths(*changes), ElementsAre(dir / "gone.pdf", dir / "case.pdf"));
  EXPECT_EQ(changes->ToDelete[0].RemoteFileID, "");
  EXPECT_EQ(changes->Unchanged, 2);
  // Index 1 is mod.pdf, whose scanned time keeps its nanoseconds.
  EXPECT_EQ(changes->ToUpload[1].ModTime, (FileTime{2000, 500000000}));

  const std::string d = dir.path();
  // With more than three records and files, nothing is listed per file. Deletions are logged at
  // warn level and name the remote ID even when it is empty.
  EXPECT_THAT(messages(),
              ElementsAre("info Loaded 5 synced files from state DB for folder " + d + " (collection col-1)",
                          "info Scanned 5 local files in folder " + d, "info New file detected: Case.pdf",
                          "info Modified file detected: mod.pdf (local: 2000 > db: 1999)",
                          "info New file detected: new.pdf",
                          "warn DELETED file detected: " + d +
                              "/gone.pdf (was not found in local scan, will delete RemoteID: )",
                          "warn DELETED file detected: " + d +
                              "/case.pdf (was not found in local scan, will "
                              "delete RemoteID: r-" +
                              d + "/case.pdf)",
                          "info Change detection complete: 3 to upload, 2 to delete, 2 unchanged"));
}

// Each file's time equals its record's time (100 + i), so all three are unchanged. Records are
// listed by descending syncedAt (f2 first), and local files in name order.
TEST_F(DetectTest, ListsRecordsAndFilesOnlyWhenThereAreAtMostThree) {
  // Three records, three files: each listed.
  for (int i = 0; i < 3; ++i) record(file("f" + std::to_string(i) + ".pdf", 100 + i), 100 + i, i + 1);
  ASSERT_TRUE(engine->detectChangesForFolder(Context(), folder()));
  const std::string d = dir.path();
  EXPECT_THAT(messages(),
              ElementsAre("info Loaded 3 synced files from state DB for folder " + d + " (collection col-1)",
                          "info   DB file: " + d + "/f2.pdf (RemoteID: r-" + d + "/f2.pdf, ModTime: 102)",
                          "info   DB file: " + d + "/f1.pdf (RemoteID: r-" + d + "/f1.pdf, ModTime: 101)",
                          "info   DB file: " + d + "/f0.pdf (RemoteID: r-" + d + "/f0.pdf, ModTime: 100)",
                          "info Scanned 3 local files in folder " + d,
                          "info   Local file: " + d + "/f0.pdf (ModTime: 100)",
                          "info   Local file: " + d + "/f1.pdf (ModTime: 101)",
                          "info   Local file: " + d + "/f2.pdf (ModTime: 102)",
                          "info Change detection complete: 0 to upload, 0 to delete, 3 unchanged"));

  // A fourth of each: no listing. Two modified then three new: both modified
  // lines and one new line, as the three-line limit counts both kinds.
  log->Clear();
  // A file time of 200 against a record time of 100 gives a modified file, logged as "local: 200 >
  // db: 100".
  record(file("f3.pdf", 200), 100, 4);
  record(file("f4.pdf", 200), 100, 5);
  for (const char* n : {"n5.pdf", "n6.pdf", "n7.pdf"}) file(n, 300);
  auto changes = engine->detectChangesForFolder(Context(), folder());
  ASSERT_TRUE(changes);
  EXPECT_THAT(messages(),
              ElementsAre("info Loaded 5 synced files from state DB for folder " + d + " (collection col-1)",
                          "info Scanned 8 local files in folder " + d,
                          "info Modified file detected: f3.pdf (local: 200 > db: 100)",
                          "info Modified file detected: f4.pdf (local: 200 > db: 100)",
                          "info New file detected: n5.pdf",
                          "info Change detection complete: 5 to upload, 0 to delete, 3 unchanged"));
}

TEST_F(DetectTest, EmptyFolderOrDroppedExtensionSendsRecordsToDelete) {
  record(dir / "a.pdf", 100, 1);
  record(file("b.txt", 100), 100, 2);
  auto changes = engine->detectChangesForFolder(Context(), folder({".pdf"}));
  ASSERT_TRUE(changes);
  EXPECT_THAT(deletePaths(*changes), ElementsAre(dir / "b.txt", dir / "a.pdf"));
  EXPECT_TRUE(changes->ToUpload.empty());
  // Only three deletion warnings however many there are.
  for (int i = 0; i < 5; ++i) record(dir / ("z" + std::to_string(i) + ".pdf"), 1, 10 + i);
  log->Clear();
  changes = engine->detectChangesForFolder(Context(), folder({".pdf"}));
  ASSERT_TRUE(changes);
  // 2 earlier records plus 5 new ones.
  EXPECT_EQ(changes->ToDelete.size(), 7u);
  int warnings = 0;
  for (const auto& e : log->GetLogs()) warnings += e.Level == "warn";
  EXPECT_EQ(warnings, 3);
}

// Each failure surfaces with its cause wrapped: a folder that cannot be walked, a cancelled
// context, a store call that fails, and a closed store.
TEST_F(DetectTest, FailuresChangeNothingAndSayWhere) {
  record(dir / "a.pdf", 100, 1);
  auto missing = engine->detectChangesForFolder(Context(), config::SyncFolder{dir / "nope", "col-1", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to scan folder: failed to walk directory: open " +
                                           (dir / "nope") + ": " + testutil::noSuchFileText());

  Context cancelled;
  cancelled.Cancel();
  auto c = engine->detectChangesForFolder(cancelled, folder());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "context canceled");
  EXPECT_TRUE(c.error().IsCanceled());

  // The hook ignores the operation name, so the first store call fails. That call is the listing,
  // as the message prefix shows.
  holder->hook = [](std::string_view) -> Status { return Fail("disk I/O error"); };
  auto failing = engine->detectChangesForFolder(Context(), folder());
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "failed to list synced files: disk I/O error");

  // The hook is cleared first, so the error in this case comes from the closed SQLite store
  // itself.
  holder->hook = nullptr;
  ASSERT_TRUE(db_store->Close());
  auto closed = engine->detectChangesForFolder(Context(), folder());
  ASSERT_FALSE(closed);
  // Only the prefix is checked, because the rest of the text comes from SQLite.
  EXPECT_THAT(closed.error().message(), ::testing::StartsWith("failed to list synced files: "));
}

}  // namespace
}  // namespace kivrel::sync
