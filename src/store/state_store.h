// What has been uploaded: one record per local file, keyed by its local path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kivrel::store {

struct SyncedFile {
  std::string ID;
  std::string LocalPath;
  std::string RemoteFileID;  // empty = none (NULL in the database)
  std::string CollectionID;
  int64_t ModifiedAt = 0;  // whole Unix seconds
  int64_t SyncedAt = 0;    // whole Unix seconds; 0 = now, on upsert
  std::string Status;      // empty = "synced", on upsert

  bool operator==(const SyncedFile&) const = default;
};

// Safe to call from several threads at once. Lists are newest SyncedAt first.
class StateStore {
 public:
  virtual ~StateStore() = default;

  virtual Status Close() = 0;
  // Fails with "file not found: <path>" when there is no such record.
  virtual Status DeleteSyncedFile(std::string_view localPath) = 0;
  // No record and no error when the path is unknown.
  virtual Result<std::optional<SyncedFile>> GetSyncedFile(std::string_view localPath) = 0;
  virtual Result<std::vector<SyncedFile>> ListAllSyncedFiles() = 0;
  virtual Result<std::vector<SyncedFile>> ListSyncedFiles(std::string_view collectionID) = 0;
  // Records of the collection at or below the folder (ASCII case ignored in
  // the prefix, the folder itself compared exactly).
  virtual Result<std::vector<SyncedFile>> ListSyncedFilesInFolder(std::string_view collectionID,
                                                                  std::string_view folderPath) = 0;
  // Inserts, or replaces the record with the same LocalPath. Fills SyncedAt
  // (when 0) and Status (when empty) in the caller's record.
  virtual Status UpsertSyncedFile(SyncedFile& file) = 0;
};

}  // namespace kivrel::store
