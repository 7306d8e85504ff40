/*
 * Exercises the SQLite-backed state store through its public calls, and through separate raw
 * sqlite3 connections that read or shape the same database file as another program would. The
 * StoreTest fixture opens a fresh store in a temporary directory before each test. StoreOpenTest
 * cases build their own files, often shaped like older schemas, to check that opening upgrades
 * them without losing rows. Together the tests cover schema creation and upgrades, file
 * permissions, batches as transactions, upsert validation, listings by collection and folder,
 * history and recent-change queries with literal wildcards, unreadable rows, errors from a closed
 * store, the default location, and concurrent writers and readers on one file.
 */
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "support/dev_null.h"
#include "support/platform_skip.h"
#include "support/temp_dir.h"

namespace kivrel::store {
namespace {

namespace fs = std::filesystem;

using TempDir = kivrel::testing::TempDir;

// Runs SQL on the file through a connection of its own, as a second program would.
void RawExec(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  // ASSERT_EQ returns from this void helper on failure, so no statement runs on a handle that did
  // not open.
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  // sqlite3_exec runs every statement in the string in turn, so one call can create a table, an
  // index and its rows.
  int rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err);
  // The engine's error text is printed beside a failure; err stays null on success, hence the
  // fallback to an empty string.
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

// Flattens a query's result to text: columns joined by '|', each row ended by ';', and NULL
// written as the word NULL. For example, rows ("id2", NULL) and ("x", "1") give "id2|NULL;x|1;".
// EXPECT is used rather than ASSERT because a function returning a value cannot use ASSERT.
std::string RawQuery(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  std::string out;
  // The exec result is not checked, so a failed query yields an empty string, which the caller's
  // comparison then rejects.
  sqlite3_exec(
      h, sql.c_str(),
      [](void* o, int n, char** vals, char**) {
        auto* s = static_cast<std::string*>(o);
        // The separator depends on the column's place: '|' after every column but the last, ';'
        // after the last, so a row of n columns adds n-1 pipes.
        for (int i = 0; i < n; ++i) *s += (vals[i] ? vals[i] : "NULL") + std::string(i + 1 < n ? "|" : ";");
        // Returning 0 lets sqlite3_exec go on to the next row; a nonzero return would stop the
        // query early.
        return 0;
      },
      &out, nullptr);
  sqlite3_close(h);
  return out;
}

// Builds a record with modified time 100 and status "synced". The helper takes the collection
// before the remote ID, while the struct stores remote before collection. Fields after status keep
// the struct's defaults.
SyncedFile File(std::string id, std::string path, std::string collection, int64_t syncedAt,
                std::string remote = "r") {
  return SyncedFile{std::move(id), std::move(path), std::move(remote), std::move(collection),
                    100,           syncedAt,        "synced"};
}

// Keeps the order of the list, so a test can compare both membership and sort order in one
// comparison.
std::vector<std::string> Paths(const std::vector<SyncedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.LocalPath);
  return out;
}

class StoreTest : public ::testing::Test {
 protected:
  // A fresh store on a fresh file for every test; a failed open stops the test before its body
  // runs.
  void SetUp() override {
    auto opened = NewSQLiteStore(db_);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = *opened;
  }
  // Takes the record by value, because UpsertSyncedFile fills SyncedAt and Status into the record
  // it is given, and the caller's copy should stay as built.
  void Upsert(SyncedFile f) {
    auto st = store_->UpsertSyncedFile(f);
    ASSERT_TRUE(st) << st.error().message();
  }

  // dir_ must be declared before db_: members are initialized in declaration order, and db_'s
  // initializer reads dir_.
  TempDir dir_;
  std::string db_ = dir_ / "state.db";
  std::shared_ptr<SQLiteStore> store_;
};

// sqlite_autoindex entries are left out because SQLite creates them for UNIQUE and PRIMARY KEY
// constraints. The expected string lists every table and named index the store creates, sorted by
// name.
TEST_F(StoreTest, CreatesSchemaOnceAndKeepsRowsAcrossOpens) {
  EXPECT_EQ(RawQuery(db_,
                     "SELECT name FROM sqlite_master WHERE type IN ('table','index') AND name NOT LIKE "
                     "'sqlite_autoindex%' ORDER BY name"),
            "collection_names;folder_guards;idx_synced_files_collection;idx_synced_files_name;"
            "idx_synced_files_status;idx_synced_files_synced_at;pending_deletes;problems;recent_changes;"
            "synced_files;");
  Upsert(File("id1", "/data/a.txt", "c1", 10));
  // Closing and opening the same file again shows that setting up the schema on an existing file
  // keeps its rows.
  ASSERT_TRUE(store_->Close());

  auto again = NewSQLiteStore(db_);
  ASSERT_TRUE(again) << again.error().message();
  auto all = (*again)->ListAllSyncedFiles();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at(0), File("id1", "/data/a.txt", "c1", 10));
}

TEST_F(StoreTest, FolderGuardsKeepEveryFieldAcrossOpens) {
  // A folder with no guard is a success holding an empty optional, not an error.
  auto none = store_->GetFolderGuard("/data");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // UINT64_MAX and the top bit alone check that unsigned 64-bit identity values survive SQLite's
  // signed 64-bit integers. The held paths include quotes, non-ASCII text and brackets, so their
  // stored encoding must round-trip every character.
  const FolderGuard guard{FolderIdentity{UINT64_MAX, uint64_t{1} << 63, true},
                          true,
                          HoldState::Dropped,
                          "61:00ff",
                          61,
                          {"/data/a \"b\".txt", "/data/ü/[1].md"},
                          "col-old"};
  ASSERT_TRUE(store_->SaveFolderGuard("/data", guard));
  // A default-constructed guard must also read back equal, so empty fields are stored as values
  // and not lost.
  ASSERT_TRUE(store_->SaveFolderGuard("/other", FolderGuard{}));
  ASSERT_TRUE(store_->Close());
  auto again = NewSQLiteStore(db_);
  ASSERT_TRUE(again);
  auto got = (*again)->GetFolderGuard("/data");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, guard);
  got = (*again)->GetFolderGuard("/other");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, FolderGuard{});
}

// A problem stays across opens until its file is recorded, its record is
// deleted, or its folder's problems are replaced; other folders keep theirs.
TEST_F(StoreTest, ProblemsLastAcrossOpensUntilTheirFileIsDealtWith) {
  const std::vector<Problem> found = {
      {"a.txt", "/data", "failed to upload: API error (500)", 10, "/data/a.txt"},
      {"b.txt", "/data", "failed to delete: timed out", 11, "/data/sub/b.txt"},
      {"c.txt", "/data", "skipped: larger than 1 MB", 12, "/data/c.txt"},
      {"d.txt", "/other", "failed to upload: refused", 13, "/other/d.txt"},
      {"/gone", "/gone", "folder not found", 14, ""},
  };
  // Only b.txt has a record, so deleting that record later can take b.txt's problem along with it.
  Upsert(File("idb", "/data/sub/b.txt", "c1", 10));
  // An empty folder list replaces no folder's problems; this differs from std::nullopt, which
  // clears every problem first (see the last step).
  ASSERT_TRUE(store_->SaveProblems(found, std::vector<std::string>{}));
  ASSERT_TRUE(store_->Close());

  auto again = NewSQLiteStore(db_);
  ASSERT_TRUE(again) << again.error().message();
  store_ = *again;
  auto kept = store_->ListProblems();
  ASSERT_TRUE(kept) << kept.error().message();
  std::vector<Problem> want = found;
  want[4].Path = "/gone";  // a problem without a path is kept under its name
  EXPECT_EQ(*kept, want) << "oldest first, every field kept";

  // Recorded (uploaded) and deleted records take their problems along.
  SyncedFile uploaded = File("ida", "/data/a.txt", "c1", 20);
  // The second argument names a remote copy the upload supersedes; the batch test shows such a
  // name turning into a pending delete.
  ASSERT_TRUE(store_->RecordUpload(uploaded, "old-copy"));
  ASSERT_TRUE(store_->DeleteSyncedFile("/data/sub/b.txt"));
  kept = store_->ListProblems();
  ASSERT_TRUE(kept);
  // a.txt went with its recorded upload and b.txt with its deleted record; c.txt has no record and
  // stays, as do the other two folders' problems.
  EXPECT_EQ(*kept, (std::vector<Problem>{want[2], want[3], want[4]}));

  // A path failing again replaces its earlier problem.
  ASSERT_TRUE(
      store_->SaveProblems({{"d.txt", "/other", "again", 30, "/other/d.txt"}}, std::vector<std::string>{}));
  kept = store_->ListProblems();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 3u);
  EXPECT_EQ(kept->back().Message, "again");

  // A folder's complete run replaces its problems (the file vanished or is
  // left out now), inside a batch too; the other folders keep theirs.
  ASSERT_TRUE(store_->BeginBatch());
  ASSERT_TRUE(store_->SaveProblems({}, std::vector<std::string>{"/data"}));
  ASSERT_TRUE(store_->CommitBatch());
  kept = store_->ListProblems();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 2u);
  // With /data cleared, /gone (time 14) and d.txt (now time 30) remain, and oldest first puts
  // /gone at the front.
  EXPECT_EQ(kept->front().Folder, "/gone");

  // No folder named: every problem goes.
  ASSERT_TRUE(store_->SaveProblems({found[0]}, std::nullopt));
  kept = store_->ListProblems();
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, std::vector<Problem>{found[0]});
}

// Guards kept before held paths were named open with none named, and keep
// the names given from then on.
TEST(StoreOpenTest, AnOlderGuardTableGainsTheHeldPaths) {
  TempDir dir;
  const std::string db = dir / "state.db";
  // The table has no column for held paths, so the store's open has to add one. The inserted row
  // stores hold_state 1, which the test expects to read as Asked.
  RawExec(db,
          "CREATE TABLE folder_guards (folder_path TEXT PRIMARY KEY, has_identity INTEGER NOT NULL DEFAULT 0,"
          " volume INTEGER NOT NULL DEFAULT 0, file_index INTEGER NOT NULL DEFAULT 0,"
          " is_link INTEGER NOT NULL DEFAULT 0, accept_identity INTEGER NOT NULL DEFAULT 0,"
          " hold_state INTEGER NOT NULL DEFAULT 0, hold_key TEXT NOT NULL DEFAULT '',"
          " hold_count INTEGER NOT NULL DEFAULT 0);"
          "INSERT INTO folder_guards (folder_path, hold_state, hold_key, hold_count) VALUES ('/data', 1, "
          "'k', 60);");
  auto store = NewSQLiteStore(db);
  ASSERT_TRUE(store) << store.error().message();
  auto got = (*store)->GetFolderGuard("/data");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->Hold, HoldState::Asked);
  EXPECT_EQ((*got)->HoldCount, 60);
  // Rows from before the column existed read with no held paths rather than failing.
  EXPECT_TRUE((*got)->HoldExamples.empty());
  FolderGuard named = **got;
  named.HoldExamples = {"/data/a.txt"};
  // Saving after the upgrade writes the new column, and the read that follows returns it
  // unchanged.
  ASSERT_TRUE((*store)->SaveFolderGuard("/data", named));
  got = (*store)->GetFolderGuard("/data");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, named);
}

// The path had a second index beside its unique one; an older file loses it
// and keeps its rows.
TEST(StoreOpenTest, AnOlderDatabaseLosesTheDuplicatePathIndex) {
  TempDir dir;
  const std::string db = dir / "state.db";
  // An older schema with a separate index on local_path, which already has a unique index from its
  // UNIQUE constraint.
  RawExec(
      db,
      "CREATE TABLE synced_files (id TEXT PRIMARY KEY, local_path TEXT NOT NULL UNIQUE, remote_file_id TEXT,"
      " collection_id TEXT NOT NULL, modified_at INTEGER NOT NULL, synced_at INTEGER NOT NULL,"
      " status TEXT DEFAULT 'synced');"
      "CREATE INDEX idx_synced_files_path ON synced_files(local_path);"
      "INSERT INTO synced_files VALUES ('id1', '/d/a.txt', 'r1', 'c1', 100, 10, 'synced');");
  auto opened = NewSQLiteStore(db);
  ASSERT_TRUE(opened) << opened.error().message();
  // A count of 0 in sqlite_master shows that opening dropped the index; the lookup below shows the
  // row survived.
  EXPECT_EQ(RawQuery(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_synced_files_path'"), "0;");
  auto got = (*opened)->GetSyncedFile("/d/a.txt");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->RemoteFileID, "r1");
}

// A file from before sizes and nanosecond times were kept: its rows read
// with an unknown size, and the log says what changed.
TEST(StoreOpenTest, OlderDatabasesGainTheNewColumnsAndTheirRowsKeepWorking) {
  TempDir dir;
  const std::string path = dir / "old.db";
  // This table lacks the size and nanosecond columns and has no problems table.
  RawExec(path,
          "CREATE TABLE synced_files (id TEXT PRIMARY KEY, local_path TEXT NOT NULL UNIQUE,"
          " remote_file_id TEXT, collection_id TEXT NOT NULL, modified_at INTEGER NOT NULL,"
          " synced_at INTEGER NOT NULL, status TEXT DEFAULT 'synced');"
          "INSERT INTO synced_files VALUES ('i', '/x/a.txt', 'r1', 'c', 1700000000, 5, 'synced');");
  // The log writes to a null sink but keeps its entries in memory, so the test can search them
  // with GetLogs.
  auto log = logger::Logger::New(1000, testing::devNull());
  auto opened = NewSQLiteStore(path, log);
  ASSERT_TRUE(opened) << opened.error().message();
  auto rec = (*opened)->GetSyncedFile("/x/a.txt");
  ASSERT_TRUE(rec && *rec);
  // A row from before sizes were kept reads with size -1, marking the size as unknown rather than
  // zero.
  EXPECT_EQ((*rec)->Size, -1);
  EXPECT_EQ((*rec)->RemoteFileID, "r1");
  // A problems table is created during the upgrade as well; without it this save and the listing
  // below would fail.
  ASSERT_TRUE((*opened)->SaveProblems({{"b.txt", "/x", "failed", 1, "/x/b.txt"}}, std::nullopt));
  auto problems = (*opened)->ListProblems();
  ASSERT_TRUE(problems) << problems.error().message();
  EXPECT_EQ(problems->size(), 1u) << "an older database gains the problem table";
  const auto logs = log->GetLogs();
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const auto& e) {
    return e.Message.find("records now keep file sizes and nanosecond times") != std::string::npos;
  }));
}

TEST(StoreOpenTest, StateFilesArePrivateWhateverTheUmask) {
  // Skips the test where the platform has no Unix permission bits; the POSIX body is also compiled
  // out on Windows.
  KIVREL_SKIP_WITHOUT_PERMISSION_BITS();
#ifndef _WIN32
  // With umask 0, files would keep whatever mode they were created with, so a 0600 result has to
  // come from the store itself. The old mask is saved for restoring at the end.
  const mode_t old = ::umask(0);
  TempDir dbDir;
  // loose.db is created beforehand with mode 0666, to check that an existing file gets restricted
  // too, not only a new one.
  const std::string fresh = dbDir / "fresh.db", loose = dbDir / "loose.db";
  ::close(::open(loose.c_str(), O_WRONLY | O_CREAT, 0666));
  for (const auto& path : {fresh, loose}) {
    auto opened = NewSQLiteStore(path, logger::Logger::Null());
    ASSERT_TRUE(opened) << opened.error().message();
    SyncedFile r{"i", "/p", "r", "c", 1, 1, "synced"};
    // A write makes SQLite create the -wal and -shm files beside the database, so all three can be
    // checked.
    ASSERT_TRUE((*opened)->UpsertSyncedFile(r));
    for (const auto& file : {path, path + "-wal", path + "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
      // Only the permission bits are compared; 0600 means read and write for the owner alone.
      EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
  }
  ::umask(old);
#endif
}

// A batch is one transaction: invisible to another connection until
// committed; a failed write inside it undoes only itself; closing commits.
TEST_F(StoreTest, BatchesCommitTogetherAndAFailedWriteUndoesOnlyItself) {
  Upsert(File("taken", "/d/old.txt", "c1", 1));
  ASSERT_TRUE(store_->BeginBatch());
  // Batches do not nest; a second BeginBatch fails and leaves the first one open.
  EXPECT_EQ(store_->BeginBatch().error().message(), "a batch is already open");
  SyncedFile a = File("id-a", "/d/a.txt", "c1", 2, "ra");
  ASSERT_TRUE(store_->RecordUpload(a, "superseded-a"));
  // The same row ID as another path's record: the write fails, nothing of it stays.
  SyncedFile clash = File("taken", "/d/clash.txt", "c1", 3, "rc");
  // The ID "taken" already belongs to /d/old.txt's row, so this insert breaks the primary key.
  // Only this write is undone, and the batch stays open for the writes after it.
  EXPECT_FALSE(store_->RecordUpload(clash, "superseded-clash"));
  ASSERT_TRUE(store_->DeleteSyncedFile("/d/old.txt"));
  // The raw connection still sees only the committed row "taken", because the batch's changes are
  // not yet visible outside it.
  EXPECT_EQ(RawQuery(db_, "SELECT count(*) FROM synced_files"), "1;");  // not yet committed
  ASSERT_TRUE(store_->CommitBatch());
  // CommitBatch with no batch open succeeds and does nothing.
  ASSERT_TRUE(store_->CommitBatch());  // none open: nothing to do

  EXPECT_EQ(RawQuery(db_, "SELECT id, local_path FROM synced_files"), "id-a|/d/a.txt;");
  // Only superseded-a became a pending delete; the failed clash write left no entry behind.
  EXPECT_EQ(*store_->ListPendingDeletes(), (std::vector<PendingDelete>{{"superseded-a", "c1", "/d/a.txt"}}));

  ASSERT_TRUE(store_->BeginBatch());
  Upsert(File("id-b", "/d/b.txt", "c1", 4));
  // Close commits the open batch, so both rows are visible to another connection afterwards.
  ASSERT_TRUE(store_->Close());
  EXPECT_EQ(RawQuery(db_, "SELECT count(*) FROM synced_files"), "2;");
}

TEST_F(StoreTest, UpsertOnTheSamePathReplacesEveryColumn) {
  Upsert(File("id1", "/data/a.txt", "c1", 10, "remote-1"));
  // An empty remote ID is stored as NULL (shown by the raw row below) and reads back as an empty
  // string.
  SyncedFile next{"id2", "/data/a.txt", "", "c2", 555, 20, "pending", 4096, 123456789, "d1"};
  Upsert(next);
  // SELECT * also shows the column order, ending with the three fields that File leaves to their
  // defaults.
  EXPECT_EQ(RawQuery(db_, "SELECT * FROM synced_files"),
            "id2|/data/a.txt|NULL|c2|555|20|pending|4096|123456789|d1;");
  auto got = store_->GetSyncedFile("/data/a.txt");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, next);
  EXPECT_EQ((*got)->RemoteFileID, "");
  // The key is compared byte for byte: another letter case is another file.
  Upsert(File("id3", "/data/A.txt", "c1", 30));
  EXPECT_EQ(store_->ListAllSyncedFiles()->size(), 2u);
}

TEST_F(StoreTest, UpsertFillsSyncedAtAndStatusIntoTheCallersRecord) {
  // SyncedAt 0 and an empty Status ask the store to fill in the current time and "synced".
  SyncedFile f{"id1", "/data/a.txt", "r1", "c1", 42, 0, ""};
  // Reading the clock before and after the call brackets the time that was filled in, since whole
  // seconds can change during the call.
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(store_->UpsertSyncedFile(f));
  EXPECT_GE(f.SyncedAt, before);
  EXPECT_LE(f.SyncedAt, static_cast<int64_t>(std::time(nullptr)));
  EXPECT_EQ(f.Status, "synced");
  // The record in the database matches the filled-in caller copy, so the same values went into the
  // row.
  EXPECT_EQ(**store_->GetSyncedFile("/data/a.txt"), f);
}

TEST_F(StoreTest, UpsertValidatesInOrderAndWritesNothing) {
  struct Case {
    SyncedFile file;
    std::string error;
  };
  // Fields are checked in the order ID, path, collection, and the first missing one is reported.
  // So the all-empty record reports the ID, not the path.
  for (const auto& c : std::vector<Case>{{{"", "", "", "", 0, 0, ""}, "file ID is required"},
                                         {{"", "/p", "", "c", 0, 0, ""}, "file ID is required"},
                                         {{"id", "", "", "", 0, 0, ""}, "local path is required"},
                                         {{"id", "/p", "", "", 0, 0, ""}, "collection ID is required"}}) {
    SyncedFile f = c.file;
    auto st = store_->UpsertSyncedFile(f);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.error);
    // A rejected record is left untouched: SyncedAt stays 0.
    EXPECT_EQ(f.SyncedAt, 0) << "defaults are applied only after validation";
  }
  EXPECT_TRUE(store_->ListAllSyncedFiles()->empty());
}

TEST_F(StoreTest, DeleteAndGetOfUnknownPaths) {
  Upsert(File("id1", "/data/a.txt", "c1", 10));
  // Deleting a path with no row is an error naming the path; getting one is not.
  auto missing = store_->DeleteSyncedFile("/data/nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "file not found: /data/nope.txt");

  auto none = store_->GetSyncedFile("/data/nope.txt");
  ASSERT_TRUE(none);
  // A missing row is a success holding nothing; the error case is kept for read failures.
  EXPECT_FALSE(*none);

  ASSERT_TRUE(store_->DeleteSyncedFile("/data/a.txt"));
  EXPECT_FALSE(*store_->GetSyncedFile("/data/a.txt"));
  // A second delete of the same path fails the same way as one that never existed.
  EXPECT_EQ(store_->DeleteSyncedFile("/data/a.txt").error().message(), "file not found: /data/a.txt");
}

TEST_F(StoreTest, ListsAreNewestFirstAndFilteredByCollection) {
  Upsert(File("1", "/d/old", "c1", 10));
  Upsert(File("2", "/d/new", "c1", 30));
  Upsert(File("3", "/d/mid", "c1", 20));
  Upsert(File("4", "/d/other", "c2", 40));
  // Order follows synced_at from newest to oldest (30, 20, 10), not the order of insertion.
  EXPECT_EQ(Paths(*store_->ListSyncedFiles("c1")), (std::vector<std::string>{"/d/new", "/d/mid", "/d/old"}));
  EXPECT_EQ(Paths(*store_->ListAllSyncedFiles()),
            (std::vector<std::string>{"/d/other", "/d/new", "/d/mid", "/d/old"}));
  EXPECT_TRUE(store_->ListSyncedFiles("c3")->empty());

  // Lists are the caller's own copies.
  auto list = *store_->ListSyncedFiles("c1");
  list[0].LocalPath = "changed";
  EXPECT_EQ(store_->ListSyncedFiles("c1")->at(0).LocalPath, "/d/new");
}

TEST_F(StoreTest, FolderListingMatchesOnlyTheFolderAndBelow) {
  int t = 0;
  // Besides the folder itself and paths inside it, the list includes siblings sharing a prefix
  // (/data/docs2, /data/doc, /data/docs.txt) that must not match. Upper-case variants test how
  // letter case is treated.
  for (const char* p : {"/data/docs/a.pdf", "/data/docs/sub/b.txt", "/data/docs", "/DATA/DOCS/c.txt",
                        "/data/docs2/d.txt", "/data/doc", "/DATA/DOCS", "/data/docs.txt"}) {
    Upsert(File(std::string("id-") + p, p, "c1", ++t));
  }
  Upsert(File("other", "/data/docs/x.txt", "c2", ++t));

#ifdef _WIN32
  // Letter case does not count: /DATA/DOCS is the same folder.
  const std::vector<std::string> want = {"/DATA/DOCS", "/DATA/DOCS/c.txt", "/data/docs",
                                         "/data/docs/sub/b.txt", "/data/docs/a.pdf"};
#else
  // Letter case counts: /DATA/DOCS is another folder.
  const std::vector<std::string> want = {"/data/docs", "/data/docs/sub/b.txt", "/data/docs/a.pdf"};
#endif
  // Trailing slashes, doubled slashes, "." and ".." are all normalized to the same folder before
  // matching.
  for (const char* folder :
       {"/data/docs", "/data/docs/", "/data//docs/./", "/data/x/../docs", "/data/docs//"}) {
    auto got = store_->ListSyncedFilesInFolder("c1", folder);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(Paths(*got), want) << "folder " << folder;

    // The sync's walk over a folder's rows matches the same paths.
    int64_t rows = -1, bytes = -1, wantBytes = 0;
    std::vector<std::string> visited;
    ASSERT_TRUE(store_->ForEachRowInFolder(
        "c1", folder,
        [&](int64_t n, int64_t b) {
          rows = n;
          bytes = b;
        },
        [&](const FolderRow& r) { visited.emplace_back(r.LocalPath); }));
    // Both lists are sorted because the walk gives no order guarantee, while the listing is newest
    // first.
    std::vector<std::string> sorted = want;
    std::sort(visited.begin(), visited.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& p : want) wantBytes += static_cast<int64_t>(p.size());
    EXPECT_EQ(visited, sorted) << "folder " << folder;
    EXPECT_EQ(rows, static_cast<int64_t>(want.size())) << "folder " << folder;
    EXPECT_EQ(bytes, wantBytes) << "folder " << folder;
  }
  EXPECT_EQ(Paths(*store_->ListSyncedFilesInFolder("c2", "/data/docs")),
            (std::vector<std::string>{"/data/docs/x.txt"}));
  EXPECT_TRUE(store_->ListSyncedFilesInFolder("c3", "/data/docs")->empty());
  // The root folder matches all eight c1 rows; the c2 row under /data/docs is left out.
  EXPECT_EQ(store_->ListSyncedFilesInFolder("c1", "/")->size(), 8u);
}

TEST_F(StoreTest, FolderWildcardsAndEscapeCharactersMatchOnlyThemselves) {
  int t = 0;
  // The folder names hold LIKE wildcards '%' and '_' and backslashes. Each has a look-alike
  // (myXdocs, 100abc, a\\b, ab) that a pattern would wrongly match.
  for (const char* p :
       {"/data/my_docs/e.txt", "/data/myXdocs/e.txt", "/data/100%/f.txt", "/data/100abc/f.txt",
        "/data/a\\b/g.txt", "/data/a\\\\b/g.txt", "/data/ab/g.txt", "/data/MY_DOCS/h.txt"}) {
    Upsert(File(std::string("id-") + p, p, "c1", ++t));
  }
  struct Case {
    const char* folder;
    std::vector<std::string> want;
  };
  // "/data/%" and "/data/_" must match nothing, because no folder is literally named that way.
  for (const auto& c : std::vector<Case>{
#ifdef _WIN32
           {"/data/my_docs", {"/data/MY_DOCS/h.txt", "/data/my_docs/e.txt"}},
           {"/data/MY_DOCS", {"/data/MY_DOCS/h.txt", "/data/my_docs/e.txt"}},
#else
           {"/data/my_docs", {"/data/my_docs/e.txt"}},
           {"/data/MY_DOCS", {"/data/MY_DOCS/h.txt"}},
#endif
           {"/data/100%", {"/data/100%/f.txt"}},
           {"/data/a\\b", {"/data/a\\b/g.txt"}},
           {"/data/%", {}},
           {"/data/_", {}},
       }) {
    auto got = store_->ListSyncedFilesInFolder("c1", c.folder);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(Paths(*got), c.want) << "folder " << c.folder;
  }
}

TEST_F(StoreTest, HistoryPagesFilterSearchAndSort) {
  struct Row {
    const char* path;
    const char* collection;
    int64_t at;
    const char* status;
  };
  // Equal times (A.pdf and G.txt at 20), mixed-case statuses and a backslash path set up the tie,
  // case and separator rules checked below. Collection c3 is never queried, so its row must never
  // appear.
  for (const Row& r : std::vector<Row>{{"/data/docs/b.txt", "c1", 10, "synced"},
                                       {"/data/docs/A.pdf", "c1", 20, "failed"},
                                       {"/data/docs/sub/c.md", "c2", 30, "SYNCED"},
                                       {"/data/other/d_1.txt", "c1", 40, "synced"},
                                       {"/data/other/100%.txt", "c2", 50, "synced"},
                                       {"/data/docsx/e.txt", "c1", 60, "pending"},
                                       {"/data/hidden/f.txt", "c3", 70, "synced"},
                                       {"C:\\win\\G.txt", "c1", 20, "synced"}}) {
    SyncedFile f = File(std::string("id-") + r.path, r.path, r.collection, r.at);
    f.Status = r.status;
    Upsert(f);
  }
  const std::string b = "/data/docs/b.txt", a = "/data/docs/A.pdf", c = "/data/docs/sub/c.md",
                    d = "/data/other/d_1.txt", pct = "/data/other/100%.txt", e = "/data/docsx/e.txt",
                    g = "C:\\win\\G.txt";
  struct Case {
    const char* what;
    std::function<void(HistoryQuery&)> set;
    std::vector<std::string> want;
    int64_t total;
  };
  using S = HistorySort;
  // With descending order, tied sort keys go newest row first: G.txt, inserted after A.pdf, comes
  // before it at time 20. With ascending order, ties keep insertion order, which the status case
  // shows.
  const std::vector<Case> cases = {
      {"newest first, ties newest row first", [](HistoryQuery&) {}, {e, pct, d, c, g, a, b}, 7},
      {"oldest first, second page",
       [](HistoryQuery& q) { q.Descending = false, q.Offset = 1, q.Limit = 2; },
       {a, g},
       7},
      {"name, case folded",
       [](HistoryQuery& q) { q.Sort = S::Name, q.Descending = false; },
       {pct, a, b, c, d, e, g},
       7},
      {"name descending", [](HistoryQuery& q) { q.Sort = S::Name; }, {g, e, d, c, b, a, pct}, 7},
      {"status, case folded, ties in row order",
       [](HistoryQuery& q) { q.Sort = S::Status, q.Descending = false; },
       {a, e, b, c, d, pct, g},
       7},
      {"collection descending", [](HistoryQuery& q) { q.Sort = S::Collection; }, {pct, c, g, e, d, a, b}, 7},
      {"search ignores ASCII case, '_' is literal", [](HistoryQuery& q) { q.Search = "D_1"; }, {d}, 1},
      {"search '%' is literal", [](HistoryQuery& q) { q.Search = "%"; }, {pct}, 1},
      {"search '\\' is literal", [](HistoryQuery& q) { q.Search = "\\"; }, {g}, 1},
      {"search anywhere in the path", [](HistoryQuery& q) { q.Search = "docs"; }, {e, c, a, b}, 4},
      {"folder and below, not its sibling", [](HistoryQuery& q) { q.Folder = "/data/docs/"; }, {c, a, b}, 3},
#ifdef _WIN32
      {"folder in other letters", [](HistoryQuery& q) { q.Folder = "/DATA/Docs"; }, {c, a, b}, 3},
      {"folder with backslashes", [](HistoryQuery& q) { q.Folder = "c:\\WIN"; }, {g}, 1},
#else
      {"folder in other letters is another folder", [](HistoryQuery& q) { q.Folder = "/DATA/Docs"; }, {}, 0},
#endif
      {"one collection", [](HistoryQuery& q) { q.Collection = "c2"; }, {pct, c}, 2},
      {"a collection not configured", [](HistoryQuery& q) { q.Collection = "c3"; }, {}, 0},
      {"filters together",
       [](HistoryQuery& q) { q.Folder = "/data/docs", q.Collection = "c1", q.Search = ".TXT"; },
       {b},
       1},
      {"past the end", [](HistoryQuery& q) { q.Offset = 100; }, {}, 7},
      {"no collections configured", [](HistoryQuery& q) { q.Collections.clear(); }, {}, 0},
      {"search quoting SQL", [](HistoryQuery& q) { q.Search = "' OR 1=1 --"; }, {}, 0},
  };
  for (const auto& tc : cases) {
    HistoryQuery q;
    q.Collections = {"c1", "c2"};
    tc.set(q);
    auto got = store_->QuerySyncedFiles(q);
    ASSERT_TRUE(got) << tc.what << ": " << got.error().message();
    EXPECT_EQ(Paths(got->Records), tc.want) << tc.what;
    EXPECT_EQ(got->Total, tc.total) << tc.what;
  }

  struct Bad {
    int64_t offset, limit;
    const char* message;
  };
  // Bounds are checked before the query runs: the offset must not be negative, and the limit must
  // lie between 1 and 1000.
  for (const auto& bad : std::vector<Bad>{{-1, 10, "offset must not be negative"},
                                          {0, 0, "limit must be between 1 and 1000"},
                                          {0, 1001, "limit must be between 1 and 1000"}}) {
    HistoryQuery q;
    q.Collections = {"c1"};
    q.Offset = bad.offset, q.Limit = bad.limit;
    auto got = store_->QuerySyncedFiles(q);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), bad.message);
  }
  EXPECT_EQ(store_->ListAllSyncedFiles()->size(), 8u);
}

TEST_F(StoreTest, RowsWrittenByOtherMeansFailTheReadClearly) {
  Upsert(File("good", "/d/good", "c1", 10));
  // Rows the store itself would never write: a NULL status, text in a time column, and a number
  // written as text.
  RawExec(db_,
          "INSERT INTO synced_files (id, local_path, remote_file_id, collection_id, modified_at, synced_at, "
          "status)"
          " VALUES ('n', '/d/null-status', NULL, 'c1', 1, 20, NULL),"
          " ('t', '/e/text-time', NULL, 'c2', 'yesterday', 5, 'synced'),"
          " ('s', '/f/text-number', NULL, 'c3', '77', 5, 'synced');");
  auto list = store_->ListSyncedFiles("c1");
  ASSERT_FALSE(list);
  // Column numbers in the message count from zero: 4 is modified_at and 6 is status.
  EXPECT_EQ(list.error().message(),
            "failed to scan row: column 6 (status): converting NULL to string is unsupported");
  auto folder = store_->ListSyncedFilesInFolder("c2", "/e");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(),
            "failed to scan row: column 4 (modified_at): converting text to int64 is unsupported");
  auto get = store_->GetSyncedFile("/d/null-status");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().message(),
            "failed to get synced file: column 6 (status): converting NULL to string is unsupported");
  // A number kept as text reads as the number.
  EXPECT_EQ(store_->ListSyncedFiles("c3")->at(0).ModifiedAt, 77);
  // The good row is still there and the store still works.
  EXPECT_TRUE(*store_->GetSyncedFile("/d/good"));
}

TEST_F(StoreTest, ClosedStoreFailsInsteadOfCrashing) {
  // Closing twice is allowed. After closing, every call returns an error that names the operation
  // and says the database is closed.
  ASSERT_TRUE(store_->Close());
  ASSERT_TRUE(store_->Close());
  SyncedFile f = File("id", "/p", "c", 1);
  EXPECT_EQ(store_->UpsertSyncedFile(f).error().message(),
            "failed to upsert synced file: database is closed");
  EXPECT_EQ(store_->ListSyncedFiles("c").error().message(),
            "failed to list synced files: database is closed");
  EXPECT_EQ(store_->ListSyncedFilesInFolder("c", "/").error().message(),
            "failed to list synced files in folder: database is closed");
  EXPECT_EQ(store_->ListAllSyncedFiles().error().message(),
            "failed to list all synced files: database is closed");
  EXPECT_EQ(store_->DeleteSyncedFile("/p").error().message(),
            "failed to delete synced file: database is closed");
  EXPECT_EQ(store_->GetSyncedFile("/p").error().message(), "failed to get synced file: database is closed");
}

TEST(StoreOpenTest, OpenFailuresAreWrapped) {
  TempDir dir;
  // Opening a file in a missing directory fails with the wrapped open error, whatever text the
  // engine adds after the prefix.
  auto noDir = NewSQLiteStore(dir / "missing/state.db");
  ASSERT_FALSE(noDir);
  EXPECT_TRUE(noDir.error().message().starts_with("failed to open database: ")) << noDir.error().message();

  const std::string junk = dir / "junk.db";
  // The file is filled with bytes that do not form a SQLite header, so the open is rejected.
  std::ofstream(junk) << std::string(4096, '\x7f') << "not a database";
  auto bad = NewSQLiteStore(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to open database: file is not a database");

  // A database whose table has another shape: the schema is taken as found.
  const std::string other = dir / "other.db";
  RawExec(other,
          "CREATE TABLE synced_files (x TEXT); CREATE INDEX idx_synced_files_path ON synced_files(x);");
  auto shaped = NewSQLiteStore(other);
  ASSERT_FALSE(shaped);
  EXPECT_TRUE(shaped.error().message().starts_with("failed to initialize schema: "))
      << shaped.error().message();
}

TEST(StoreOpenTest, DefaultStoreLivesBesideTheConfiguration) {
  TempDir dir;
  const char* old = std::getenv("APPDATA");
  std::string saved = old ? old : "";
  ::setenv("APPDATA", dir.path().c_str(), 1);
  auto store = NewSQLiteStore(logger::Logger::Null());
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_TRUE(fs::exists(dir / "Vorminthal-kivrel/state.db"));
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  std::string savedHome = home ? home : "";
  ::unsetenv("HOME");
  auto none = NewSQLiteStore(logger::Logger::Null());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "failed to get config directory: APPDATA environment variable not set");
  // HOME and APPDATA are put back only if they were set before.
  if (!savedHome.empty()) ::setenv("HOME", savedHome.c_str(), 1);
  if (old) ::setenv("APPDATA", saved.c_str(), 1);
}

// A sync run writing while the page lists, plus a second connection to the
// same file (another program): nothing fails, nothing is lost.
TEST_F(StoreTest, ConcurrentWritersAndReaders) {
  // The writer removes every i where i % 3 == 0 (0, 3, …, 297), which is 100 of the 300. That
  // leaves 200 rows, kFiles - kFiles / 3.
  constexpr int kFiles = 300;
  std::atomic<bool> done{false};
  std::atomic<int> readErrors{0};
  // A second store on the same file acts as another program writing at the same time.
  auto second = NewSQLiteStore(db_);
  ASSERT_TRUE(second) << second.error().message();

  std::thread writer([&] {
    for (int i = 0; i < kFiles; ++i) {
      SyncedFile f = File("w" + std::to_string(i), "/data/w/" + std::to_string(i), "c1", i + 1);
      // readErrors counts failed writes and deletes too, so any failure of any kind fails the
      // test.
      if (!store_->UpsertSyncedFile(f)) ++readErrors;
      if (i % 3 == 0 && !store_->DeleteSyncedFile(f.LocalPath)) ++readErrors;
    }
  });
  std::thread otherWriter([&] {
    for (int i = 0; i < kFiles; ++i) {
      SyncedFile f = File("o" + std::to_string(i), "/data/o/" + std::to_string(i), "c1", i + 1);
      if (!(*second)->UpsertSyncedFile(f)) ++readErrors;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // Readers keep listing until both writers are done, so every write overlaps with reads.
      while (!done.load()) {
        auto list = store_->ListSyncedFilesInFolder("c1", "/data");
        if (!list) ++readErrors;
        auto all = store_->ListSyncedFiles("c1");
        if (!all) ++readErrors;
      }
    });
  }
  writer.join();
  otherWriter.join();
  // done is set only after both writers have joined, so the readers overlap the whole run of
  // writes.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(readErrors.load(), 0);
  EXPECT_EQ(store_->ListSyncedFilesInFolder("c1", "/data/w")->size(),
            static_cast<size_t>(kFiles - kFiles / 3));
  EXPECT_EQ(store_->ListSyncedFilesInFolder("c1", "/data/o")->size(), static_cast<size_t>(kFiles));
}

// Another program holding the write lock for a moment is waited out.
TEST_F(StoreTest, WaitsOutAnotherWriterHoldingTheLock) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once. The transaction is left open, so the lock stays
  // held until the release thread commits.
  ASSERT_EQ(
      sqlite3_exec(other,
                   "BEGIN IMMEDIATE; INSERT INTO synced_files (id, local_path, remote_file_id, "
                   "collection_id, modified_at, synced_at, status) VALUES ('x', '/x', NULL, 'c1', 1, 1, "
                   "'synced');",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  std::atomic<bool> started{false};
  std::thread release([&] {
    while (!started.load()) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  // Readers are not blocked by the writer.
  EXPECT_TRUE(store_->ListAllSyncedFiles()->empty());
  started = true;
  SyncedFile f = File("id", "/y", "c1", 2);
  auto st = store_->UpsertSyncedFile(f);
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(st) << st.error().message();
  // After the commit both rows exist, and /y (time 2) comes before /x (time 1) in newest-first
  // order.
  EXPECT_EQ(Paths(*store_->ListAllSyncedFiles()), (std::vector<std::string>{"/y", "/x"}));
}

RecentChange Change(std::string path, ChangeKind kind = ChangeKind::Uploaded, int64_t at = 100,
                    std::string reason = {}) {
  // Every change is made under folder "/d"; only the path, kind, time and reason vary between
  // tests.
  return RecentChange{at, "/d", std::move(path), kind, std::move(reason)};
}

std::vector<std::string> ChangedPaths(const RecentChangesPage& page) {
  std::vector<std::string> out;
  for (const auto& c : page.Changes) out.push_back(c.LocalPath);
  return out;
}

// Notes a change; fails the test when it cannot.
void Note(StateStore& store, const RecentChange& c) {
  auto st = store.RecordChange(c);
  ASSERT_TRUE(st) << st.error().message();
}

// A failed query is recorded through EXPECT, and an empty page is returned so the test can go on.
RecentChangesPage Query(StateStore& store, const RecentChangesQuery& q) {
  auto got = store.QueryRecentChanges(q);
  EXPECT_TRUE(got) << got.error().message();
  return got ? *got : RecentChangesPage{};
}

TEST_F(StoreTest, RecentChangesComeBackNewestFirstAndAFailureMarksTheRecord) {
  SyncedFile rec{"id1", "/d/b.txt", "r1", "c1", 1, 2, "synced"};
  ASSERT_TRUE(store_->UpsertSyncedFile(rec));
  Note(*store_, Change("/d/a.txt", ChangeKind::Uploaded, 10));
  Note(*store_, Change("/d/b.txt", ChangeKind::Replaced, 11));
  Note(*store_, Change("/d/c.txt", ChangeKind::Deleted, 12));
  // A failure for a path that has a record also sets that record's status to "failed".
  Note(*store_, Change("/d/b.txt", ChangeKind::Failed, 13, "failed to upload: server error"));
  Note(*store_,
       Change("/d/new.txt", ChangeKind::Failed, 14, "failed to open file: gone"));  // no record to mark

  // Total counts all five changes, including the failure for /d/new.txt, which has no record to
  // mark.
  const auto all = Query(*store_, {});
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
  EXPECT_EQ((*store_->GetSyncedFile("/d/b.txt"))->Status, "synced");

  EXPECT_EQ(store_->RecordChange(Change("")).error().message(), "local path is required");
  RecentChange now = Change("/d/now.txt");
  // A zero time is replaced by the current time when the change is written.
  now.At = 0;
  Note(*store_, now);
  // The newest change is the one written with time 0, and it now carries a real clock time well
  // above zero.
  EXPECT_GT(Query(*store_, {.Limit = 1}).Changes.at(0).At, 1'700'000'000);
}

TEST_F(StoreTest, RecentChangesOnlyTheNewestAreKeptAndABatchTrimsOnceAtItsCommit) {
  // Keep only the five newest changes.
  store_->KeepRecentChanges(5);
  ASSERT_TRUE(store_->BeginBatch());
  for (int i = 1; i <= 8; ++i) Note(*store_, Change("/d/" + std::to_string(i)));
  // Inside the batch nothing is visible to another connection, and trimming waits until the
  // commit.
  EXPECT_EQ(RawQuery(db_, "SELECT count(*) FROM recent_changes"), "0;");  // not yet committed
  ASSERT_TRUE(store_->CommitBatch());
  EXPECT_EQ(RawQuery(db_, "SELECT count(*) FROM recent_changes"), "5;");
  // At the commit the three oldest of the eight are dropped, leaving /d/8 down to /d/4.
  EXPECT_EQ(ChangedPaths(Query(*store_, {})),
            (std::vector<std::string>{"/d/8", "/d/7", "/d/6", "/d/5", "/d/4"}));

  // Outside a batch each change trims as it goes.
  Note(*store_, Change("/d/9"));
  const auto page = Query(*store_, {});
  EXPECT_EQ(page.Total, 5);
  EXPECT_EQ(ChangedPaths(page), (std::vector<std::string>{"/d/9", "/d/8", "/d/7", "/d/6", "/d/5"}));
}

TEST_F(StoreTest, RecentChangesSearchTakesWildcardsLiterallyAndPagesFilterByKind) {
  for (const char* p : {"/d/100%.txt", "/d/a_b.txt", "/d/axb.txt", "/d/A_B2.txt", "/d/back\\slash.txt"})
    Note(*store_, Change(p));
  // A second change for a_b.txt, at the same time as the others, lets ties and the kind filter be
  // checked.
  Note(*store_, Change("/d/a_b.txt", ChangeKind::Failed, 100, "no"));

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
    const auto page = Query(*store_, {.Search = c.search, .Kind = c.kind});
    EXPECT_EQ(ChangedPaths(page), c.paths) << "search " << c.search;
    EXPECT_EQ(page.Total, static_cast<int64_t>(c.paths.size())) << "search " << c.search;
  }

  // Newest first, the six changes run: a_b (failed), back\slash, A_B2, axb, a_b, 100%. Offset 2
  // with limit 2 gives A_B2 and axb.
  const auto second = Query(*store_, {.Offset = 2, .Limit = 2});
  EXPECT_EQ(second.Total, 6);
  EXPECT_EQ(ChangedPaths(second), (std::vector<std::string>{"/d/A_B2.txt", "/d/axb.txt"}));
  EXPECT_EQ(store_->QueryRecentChanges({.Limit = 0}).error().message(), "limit must be between 1 and 1000");
  EXPECT_EQ(store_->QueryRecentChanges({.Offset = -1}).error().message(), "offset must not be negative");
}

TEST(StoreOpenTest, AnOlderDatabaseGainsTheRecentChanges) {
  TempDir dir;
  const std::string db = dir / "state.db";
  // RawQuery runs every statement in the string, so here it creates and fills an older table
  // without a recent_changes table.
  RawQuery(
      db,
      "CREATE TABLE synced_files (id TEXT PRIMARY KEY, local_path TEXT NOT NULL UNIQUE, remote_file_id TEXT,"
      " collection_id TEXT NOT NULL, modified_at INTEGER NOT NULL, synced_at INTEGER NOT NULL,"
      " status TEXT DEFAULT 'synced');"
      "INSERT INTO synced_files VALUES ('id1', '/d/a.txt', 'r1', 'c1', 100, 10, 'synced');");
  auto opened = NewSQLiteStore(db);
  ASSERT_TRUE(opened) << opened.error().message();
  // Recording works right after the upgrade, so opening created the recent_changes table.
  ASSERT_TRUE((*opened)->RecordChange(Change("/d/a.txt", ChangeKind::Failed, 5, "refused")));
  auto page = (*opened)->QueryRecentChanges({});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Total, 1);
  // A failed change marks the old row as failed even in an upgraded database.
  EXPECT_EQ(RawQuery(db, "SELECT local_path, status FROM synced_files"), "/d/a.txt|failed;");
}

}  // namespace
}  // namespace kivrel::store
