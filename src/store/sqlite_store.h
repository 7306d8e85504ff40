// The state store in one SQLite file, state.db, beside config.json.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/path.h"
#include "store/state_store.h"

namespace kivrel::store {

namespace detail {
class Database;
}

class SQLiteStore final : public StateStore {
 public:
  ~SQLiteStore() override;

  Status Close() override;
  Status DeleteSyncedFile(std::string_view localPath) override;
  Result<std::optional<SyncedFile>> GetSyncedFile(std::string_view localPath) override;
  Result<std::vector<SyncedFile>> ListAllSyncedFiles() override;
  Result<std::vector<SyncedFile>> ListSyncedFiles(std::string_view collectionID) override;
  Result<std::vector<SyncedFile>> ListSyncedFilesInFolder(std::string_view collectionID,
                                                          std::string_view folderPath) override;
  Status UpsertSyncedFile(SyncedFile& file) override;

  explicit SQLiteStore(std::unique_ptr<detail::Database> db);

 private:
  Status initSchema();

  // One connection; every operation holds mu for its one statement.
  std::mutex mu;
  std::unique_ptr<detail::Database> db;

  friend Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(const std::string& path);
};

// Opens (creating when missing) the database at `path`.
Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(const std::string& path);
// Opens state.db in the configuration directory.
Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore();

using kivrel::CleanPath;

}  // namespace kivrel::store
