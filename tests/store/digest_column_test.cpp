/*
 * Opens a database made with the older synced_files schema, which has no content digest column,
 * through NewSQLiteStore. Opening must add the column in place and keep the existing row. The old
 * row reads back with an empty digest, and its stored modified_nanos of -1 reads back as
 * kUnsettledNanos. A digest written through UpsertSyncedFile must survive Close and a fresh open.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "logger/logger.h"
#include "store/sqlite_store.h"
#include "support/temp_dir.h"

namespace kivrel::store {
namespace {

// A database from before digests were kept gains the column in place: its
// records read with none, and a digest written then reads back.
TEST(DigestColumnTest, AnOlderDatabaseGainsTheColumnInPlace) {
  kivrel::testing::TempDir dir;
  const std::string path = dir / "state.db";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // The table and row are created through raw SQLite so that the store meets them as already
  // existing data.
  ASSERT_EQ(
      sqlite3_exec(raw,
                   "CREATE TABLE synced_files (id TEXT PRIMARY KEY, local_path TEXT NOT NULL UNIQUE,"
                   " remote_file_id TEXT, collection_id TEXT NOT NULL, modified_at INTEGER NOT NULL,"
                   " synced_at INTEGER NOT NULL, status TEXT DEFAULT 'synced',"
                   " size INTEGER NOT NULL DEFAULT -1, modified_nanos INTEGER NOT NULL DEFAULT 0);"
                   "INSERT INTO synced_files VALUES ('i', '/x/a.txt', 'r1', 'c', 1700000000, 5, 'synced',"
                   " 3, -1);",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // The raw handle is closed before the store opens the same file.
  sqlite3_close(raw);

  auto opened = NewSQLiteStore(path, logger::Logger::Null());
  ASSERT_TRUE(opened) << opened.error().message();
  auto old = (*opened)->GetSyncedFile("/x/a.txt");
  ASSERT_TRUE(old && *old);
  EXPECT_EQ((*old)->ModifiedNanos, kUnsettledNanos);
  EXPECT_EQ((*old)->ContentDigest, "");

  // The old record is copied and only its digest changed, so the upsert rewrites the same local
  // path.
  SyncedFile next = **old;
  next.ContentDigest = std::string(64, 'a');
  ASSERT_TRUE((*opened)->UpsertSyncedFile(next));
  ASSERT_TRUE((*opened)->Close());
  auto again = NewSQLiteStore(path, logger::Logger::Null());
  ASSERT_TRUE(again) << again.error().message();
  // A new store on the same file proves that the digest was written to disk, not just kept in
  // memory.
  EXPECT_EQ((*(*again)->GetSyncedFile("/x/a.txt"))->ContentDigest, std::string(64, 'a'));
}

}  // namespace
}  // namespace kivrel::store
