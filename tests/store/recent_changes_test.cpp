/*
 * Tests the recent-changes log kept by SQLiteStore. RecordChange adds entries and
 * QueryRecentChanges reads them newest first, filtered by a literal, case-insensitive search and
 * by kind, with offset and limit paging. KeepRecentChanges caps the stored count, trimming at each
 * change or once at CommitBatch. A failed change also marks an existing synced_files record as
 * failed. RawQuery reads the database file over a separate connection to see what has actually
 * been committed.
 */
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/sqlite_store.h"
#include "support/temp_dir.h"

namespace kivrel::store {
namespace {

using TempDir = kivrel::testing::TempDir;

// Opens its own connection, so it sees only committed data; each row's fields are joined with "|",
// each row ends with ";", and SQL NULL is written as the text NULL.
std::string RawQuery(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  std::string out;
  char* err = nullptr;
  sqlite3_exec(
      h, sql.c_str(),
      [](void* o, int n, char** vals, char**) {
        auto* s = static_cast<std::string*>(o);
        // For a single count row the result is, for example, "5;".
        for (int i = 0; i < n; ++i) *s += (vals[i] ? vals[i] : "NULL") + std::string(i + 1 < n ? "|" : ";");
        return 0;
      },
      &out, &err);
  EXPECT_EQ(err, nullptr) << err;
  sqlite3_free(err);
  sqlite3_close(h);
  return out;
}

// Defaults build an upload of the given path at time 100 in folder /d with no reason.
RecentChange Change(std::string path, ChangeKind kind = ChangeKind::Uploaded, int64_t at = 100,
                    std::string reason = {}) {
  return RecentChange{at, "/d", std::move(path), kind, std::move(reason)};
}

std::vector<std::string> Paths(const RecentChangesPage& page) {
  std::vector<std::string> out;
  for (const auto& c : page.Changes) out.push_back(c.LocalPath);
  return out;
}

class RecentChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = NewSQLiteStore(db_);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
  }
  void Note(const RecentChange& c) {
    auto st = store_->RecordChange(c);
    ASSERT_TRUE(st) << st.error().message();
  }
  // On error the failure is recorded and an empty page returned, so the test keeps running.
  RecentChangesPage Query(RecentChangesQuery q) {
    auto got = store_->QueryRecentChanges(q);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : RecentChangesPage{};
  }

  TempDir dir_;
  std::string db_ = dir_ / "state.db";
  std::shared_ptr<SQLiteStore> store_;
};

TEST_F(RecentChangesTest, ChangesComeBackNewestFirstAndAFailureMarksTheRecord) {
  SyncedFile rec{"id1", "/d/b.txt", "r1", "c1", 1, 2, "synced"};
  ASSERT_TRUE(store_->UpsertSyncedFile(rec));
  Note(Change("/d/a.txt", ChangeKind::Uploaded, 10));
  Note(Change("/d/b.txt", ChangeKind::Replaced, 11));
  Note(Change("/d/c.txt", ChangeKind::Deleted, 12));
  Note(Change("/d/b.txt", ChangeKind::Failed, 13, "failed to upload: server error"));
  // The change for /d/new.txt is still logged, though there is no synced_files record to mark.
  Note(Change("/d/new.txt", ChangeKind::Failed, 14, "failed to open file: gone"));  // no record to mark

  const auto all = Query({});
  EXPECT_EQ(all.Total, 5);
  EXPECT_EQ(all.Changes, (std::vector<RecentChange>{
                             Change("/d/new.txt", ChangeKind::Failed, 14, "failed to open file: gone"),
                             Change("/d/b.txt", ChangeKind::Failed, 13, "failed to upload: server error"),
                             Change("/d/c.txt", ChangeKind::Deleted, 12),
                             Change("/d/b.txt", ChangeKind::Replaced, 11),
                             Change("/d/a.txt", ChangeKind::Uploaded, 10),
                         }));
  EXPECT_EQ((*store_->GetSyncedFile("/d/b.txt"))->Status, "failed");
  // Written again, the record is synced once more.
  rec.Status = "";
  ASSERT_TRUE(store_->UpsertSyncedFile(rec));
  // An empty status on upsert is stored as "synced".
  EXPECT_EQ((*store_->GetSyncedFile("/d/b.txt"))->Status, "synced");

  EXPECT_EQ(store_->RecordChange(Change("")).error().message(), "local path is required");
  RecentChange now = Change("/d/now.txt");
  // An At of zero is filled in by the store with the current time, which is later than the fixed
  // threshold checked below.
  now.At = 0;
  Note(now);
  EXPECT_GT(Query({.Limit = 1}).Changes.at(0).At, 1'700'000'000);
}

TEST_F(RecentChangesTest, OnlyTheNewestAreKeptAndABatchTrimsOnceAtItsCommit) {
  store_->KeepRecentChanges(5);
  ASSERT_TRUE(store_->BeginBatch());
  // Eight changes against a cap of five; none are visible to another connection before the commit.
  for (int i = 1; i <= 8; ++i) Note(Change("/d/" + std::to_string(i)));
  EXPECT_EQ(RawQuery(db_, "SELECT count(*) FROM recent_changes"), "0;");  // not yet committed
  ASSERT_TRUE(store_->CommitBatch());
  EXPECT_EQ(RawQuery(db_, "SELECT count(*) FROM recent_changes"), "5;");
  // Trimming drops the oldest entries: /d/1 to /d/3 are gone.
  EXPECT_EQ(Paths(Query({})), (std::vector<std::string>{"/d/8", "/d/7", "/d/6", "/d/5", "/d/4"}));

  // Outside a batch each change trims as it goes.
  Note(Change("/d/9"));
  const auto page = Query({});
  EXPECT_EQ(page.Total, 5);
  EXPECT_EQ(Paths(page), (std::vector<std::string>{"/d/9", "/d/8", "/d/7", "/d/6", "/d/5"}));
}

TEST_F(RecentChangesTest, SearchTakesWildcardsLiterallyAndPagesFilterByKind) {
  // All six changes share At 100, so ties come back newest-inserted first.
  for (const char* p : {"/d/100%.txt", "/d/a_b.txt", "/d/axb.txt", "/d/A_B2.txt", "/d/back\\slash.txt"})
    Note(Change(p));
  Note(Change("/d/a_b.txt", ChangeKind::Failed, 100, "no"));

  struct Case {
    std::string search;
    std::optional<ChangeKind> kind;
    std::vector<std::string> paths;
  };
  for (const auto& c : std::vector<Case>{
           {"%", {}, {"/d/100%.txt"}},
           {"_", {}, {"/d/a_b.txt", "/d/A_B2.txt", "/d/a_b.txt"}},
           {"a_b", {}, {"/d/a_b.txt", "/d/A_B2.txt", "/d/a_b.txt"}},
           {"\\", {}, {"/d/back\\slash.txt"}},
           {"' OR 1=1 --", {}, {}},
           {"a_b", ChangeKind::Failed, {"/d/a_b.txt"}},
           {"", ChangeKind::Deleted, {}},
       }) {
    const auto page = Query({.Search = c.search, .Kind = c.kind});
    EXPECT_EQ(Paths(page), c.paths) << "search " << c.search;
    EXPECT_EQ(page.Total, static_cast<int64_t>(c.paths.size())) << "search " << c.search;
  }

  // In insertion-newest order the six entries are: failed a_b, back\slash, A_B2, axb, a_b, 100%;
  // offset 2 with limit 2 takes A_B2 and axb, while Total still counts all six.
  const auto second = Query({.Offset = 2, .Limit = 2});
  EXPECT_EQ(second.Total, 6);
  EXPECT_EQ(Paths(second), (std::vector<std::string>{"/d/A_B2.txt", "/d/axb.txt"}));
  // Limits outside 1 to 1000 and negative offsets are rejected with these exact messages.
  EXPECT_EQ(store_->QueryRecentChanges({.Limit = 0}).error().message(), "limit must be between 1 and 1000");
  EXPECT_EQ(store_->QueryRecentChanges({.Offset = -1}).error().message(), "offset must not be negative");
}

TEST(RecentChangesOpenTest, AnOlderDatabaseGainsTheTable) {
  TempDir dir;
  const std::string db = dir / "state.db";
  // Builds a database with an older synced_files table and no recent_changes table.
  RawQuery(
      db,
      "CREATE TABLE synced_files (id TEXT PRIMARY KEY, local_path TEXT NOT NULL UNIQUE, remote_file_id TEXT,"
      " collection_id TEXT NOT NULL, modified_at INTEGER NOT NULL, synced_at INTEGER NOT NULL,"
      " status TEXT DEFAULT 'synced');"
      "INSERT INTO synced_files VALUES ('id1', '/d/a.txt', 'r1', 'c1', 100, 10, 'synced');");
  auto opened = NewSQLiteStore(db);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE((*opened)->RecordChange(Change("/d/a.txt", ChangeKind::Failed, 5, "refused")));
  auto page = (*opened)->QueryRecentChanges({});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Total, 1);
  // The failure both created the missing table's first entry and set the old record's status to
  // failed.
  EXPECT_EQ(RawQuery(db, "SELECT local_path, status FROM synced_files"), "/d/a.txt|failed;");
}

}  // namespace
}  // namespace kivrel::store
