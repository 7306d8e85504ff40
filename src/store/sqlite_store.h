// The state store in one SQLite file, state.db, beside config.json.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/path.h"
#include "logger/logger.h"
#include "store/state_store.h"
#include "store/upload_journal.h"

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
  Status ForEachRowInFolder(std::string_view collectionID, std::string_view folderPath,
                            const std::function<void(int64_t rows, int64_t pathBytes)>& sized,
                            const std::function<void(const FolderRow&)>& visit) override;
  Result<std::vector<SyncedFile>> GetSyncedFilesByRowID(const std::vector<int64_t>& rowIDs) override;
  Status UpsertSyncedFile(SyncedFile& file) override;
  Status RecordUpload(SyncedFile& file, std::string_view superseded) override;
  Status BeginBatch() override;
  Status CommitBatch() override;
  Result<std::map<std::string, std::string>> CollectionNames() override;
  Status SaveCollectionNames(const std::map<std::string, std::string>& names) override;
  Status AddPendingDelete(const PendingDelete& pending) override;
  Result<std::vector<PendingDelete>> ListPendingDeletes() override;
  Status RemovePendingDelete(std::string_view remoteFileID) override;
  Result<HistoryPage> QuerySyncedFiles(const HistoryQuery& query) override;
  Status RecordChange(const RecentChange& change) override;
  Result<RecentChangesPage> QueryRecentChanges(const RecentChangesQuery& query) override;
  // How many recent changes are kept (kRecentChangesKept unless set).
  void KeepRecentChanges(int64_t count);
  void UploadBegun(const UploadIntent& intent) override;
  void UploadAnswered(std::string_view token, const PendingDelete& copy) override;
  void UploadEnded(std::string_view token) override;
  std::vector<UploadIntent> UnansweredUploads() override;
  void ForgetUnanswered(std::string_view token) override;
  Result<std::optional<FolderGuard>> GetFolderGuard(std::string_view folderPath) override;
  Status SaveFolderGuard(std::string_view folderPath, const FolderGuard& guard) override;
  Result<std::vector<Problem>> ListProblems() override;
  Status SaveProblems(const std::vector<Problem>& found,
                      const std::optional<std::vector<std::string>>& replacing) override;
  Status RelocateFolder(const FolderRelocation& move) override;

  SQLiteStore(std::unique_ptr<detail::Database> db, std::shared_ptr<logger::Logger> log);

 private:
  Status initSchema();
  Status upsertLocked(SyncedFile& file);                  // under mu
  Status addPendingLocked(const PendingDelete& pending);  // under mu
  Status addChangeLocked(const RecentChange& change);     // under mu
  // Drops the changes past the newest changesKept_; under mu.
  Status trimChangesLocked();
  Status dropProblemLocked(std::string_view localPath);  // under mu
  // Runs `sql` once with one text bound as ?1; under mu.
  Status execWithTextLocked(const char* sql, std::string_view text);
  // Runs `body` as one transaction, or inside the open batch as the savepoint
  // `savepoint`, so that a failure undoes `body` alone; under mu.
  Status atomicallyLocked(const char* savepoint, const std::function<Status()>& body);
  // Queues for deletion the journal's answered copies that no record names.
  Status recoverJournalLocked();  // under mu
  // The collection's records; failures start with `what`.
  Result<std::vector<SyncedFile>> listCollection(std::string_view collectionID, const char* what);

  // One connection; every operation holds mu for its one statement.
  std::mutex mu_;
  std::unique_ptr<detail::Database> db_;
  bool batchOpen_ = false;
  bool batchHasChanges_ = false;  // the open batch noted recent changes: trim at its commit
  int64_t changesKept_ = kRecentChangesKept;
  std::unique_ptr<UploadJournal> journal_;  // copies not recorded yet
  const std::shared_ptr<logger::Logger> log_;

  friend Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(const std::string& path,
                                                             std::shared_ptr<logger::Logger> log);
};

// Opens (creating when missing) the database at `path`. The file and its
// journal files are private to the user (0600), existing ones tightened;
// older schemas are brought up to date in place.
Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(
    const std::string& path, std::shared_ptr<logger::Logger> log = logger::Logger::Null());
// Opens state.db in the configuration directory.
Result<std::shared_ptr<SQLiteStore>> NewSQLiteStore(std::shared_ptr<logger::Logger> log);

using kivrel::CleanPath;

}  // namespace kivrel::store
