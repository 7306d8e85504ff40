// The records that cross the bridge between the page and the application,
// with their JSON forms. Keys, omitted members and nulls are what the page
// reads, so they must not drift.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "common/error.h"
#include "store/state_store.h"
#include "sync/delete_guard.h"
#include "sync/removal_preview.h"

namespace kivrel::app {

// One folder as the page sends it inside ConfigInput.
// Null and [] stay apart because the configuration file keeps them apart.
struct SyncFolderInput {
  std::string FolderPath;
  std::string CollectionID;
  std::optional<std::vector<std::string>> FileTypes;
  // Absent keeps what the same folder had.
  std::optional<std::vector<std::string>> IgnorePatterns = std::nullopt;
};

// A folder given a new path: where it was, and whether its files moved along
// (their records are carried over) or it is another folder (they are forgotten).
struct FolderMoveAnswer {
  std::string From;
  bool Moved = false;

  bool operator==(const FolderMoveAnswer&) const = default;
};

// The argument of SetConfig. FileTypes absent or null leaves the stored
// top-level list alone; a list replaces it.
struct ConfigInput {
  std::string ServerURL;
  // Absent keeps the stored key; "" clears it.
  std::optional<std::string> APIKey;
  std::optional<std::vector<SyncFolderInput>> SyncFolders;
  std::string SyncMode;
  int64_t SyncInterval = 0;
  std::optional<std::vector<std::string>> FileTypes;
  // Each absent or null leaves the stored value alone.
  std::optional<std::vector<std::string>> IgnorePatterns;
  std::optional<bool> UseDefaultIgnores;
  std::optional<bool> SkipHidden;
  std::optional<int64_t> MaxFileSizeMb;
  std::optional<bool> Paused;
  std::optional<bool> NotifyOnSuccess;
  std::optional<int64_t> ParallelUploads;  // absent leaves the stored value alone
  // How the server is reached; each absent or null leaves the stored value alone.
  std::optional<std::string> CACertFile;
  std::optional<std::string> TrustedCertSha256;
  std::optional<std::string> Proxy;
  std::optional<int64_t> UploadLimitKBps;
  // The user's yes to the removals PreviewRemovals showed: folder path → its key.
  std::map<std::string, std::string> ConfirmedRemovals = {};
  // For a folder whose collection changes: true moves its copies, false leaves them.
  std::map<std::string, bool> MoveCopies = {};
  // For a folder whose path changes, by its new path.
  std::map<std::string, FolderMoveAnswer> MovedFolders = {};
};

struct SyncFolderInfo {
  std::string FolderPath;
  std::string CollectionID;
  std::string CollectionName;               // left out when empty
  std::vector<std::string> FileTypes;       // left out when empty
  std::vector<std::string> IgnorePatterns;  // left out when empty
};

// The stored API key stays on this side: the page learns only whether there is one.
struct ConfigResponse {
  std::string ServerURL;
  bool HasAPIKey = false;
  std::vector<SyncFolderInfo> SyncFolders;
  std::string SyncMode;
  int64_t SyncInterval = 0;
  std::vector<std::string> FileTypes;
  std::vector<std::string> IgnorePatterns;
  bool UseDefaultIgnores = true;
  bool SkipHidden = false;
  int64_t MaxFileSizeMb = 0;
  bool Paused = false;
  bool NotifyOnSuccess = false;
  int64_t ParallelUploads = 0;
  std::string CACertFile;
  std::string TrustedCertSha256;
  std::string Proxy;
  int64_t UploadLimitKBps = 0;
};

// A server's certificate, shown before the user trusts it.
using ServerCertificate = api::ServerCertificate;

// The page sees a collection exactly as the server described it.
using Collection = api::Collection;

struct SyncStatusResponse {
  bool IsSyncing = false;
  std::optional<int64_t> LastSyncTime;  // whole Unix seconds
  std::optional<std::string> LastError;
  int64_t FilesProcessed = 0;
  int64_t FilesFailed = 0;
};

struct SyncedFileResponse {
  std::string LocalPath;
  std::string RemoteFileID;
  std::string CollectionID;
  std::string Status;
  int64_t SyncedAt = 0;  // whole Unix seconds
};

// GetSyncedFiles' optional argument: one page of the history. Every member
// may be left out; the defaults give the newest 100 records.
struct SyncedFilesQuery {
  int64_t Offset = 0;
  int64_t Limit = 100;                                     // 1 to store::kMaxHistoryLimit
  std::string Query;                                       // a part of the path
  std::string Folder;                                      // records at or below it
  std::string Collection;                                  // records of this collection
  store::HistorySort Sort = store::HistorySort::SyncedAt;  // "syncedAt", "name", "status", "collection"
  bool Descending = true;
};

struct SyncedFilesPage {
  std::vector<SyncedFileResponse> Records;
  int64_t Total = 0;  // records matching, before offset and limit
};

// An activity-log entry as the page sees it.
struct LogEntry {
  int64_t Timestamp = 0;  // whole Unix seconds
  std::string Level;
  std::string Message;
};

nlohmann::json ToJson(const SyncFolderInfo& v);
nlohmann::json ToJson(const ConfigResponse& v);
nlohmann::json ToJson(const Collection& v);
nlohmann::json ToJson(const ServerCertificate& v);
nlohmann::json ToJson(const SyncStatusResponse& v);
nlohmann::json ToJson(const SyncedFileResponse& v);
nlohmann::json ToJson(const SyncedFilesPage& v);
nlohmann::json ToJson(const LogEntry& v);
// {changes: [{at, folder, localPath, kind, reason}], total}
nlohmann::json ToJson(const store::RecentChangesPage& v);
nlohmann::json ToJson(const ConfigInput& v);
// As GetHeldDeletes lists it and sync:confirm-deletes reports it.
nlohmann::json ToJson(const sync::HeldDeletes& v);
nlohmann::json ToJson(const sync::RemovalPreview& v);

// Reads a ConfigInput the way the page sends it: missing keys and nulls give
// empty values, unknown keys are ignored, a value of the wrong type fails.
Result<ConfigInput> ParseConfigInput(const nlohmann::json& j);
// Reads GetSyncedFiles' argument the same way; null gives the defaults.
Result<SyncedFilesQuery> ParseSyncedFilesQuery(const nlohmann::json& j);
// Reads GetRecentChanges' argument {search, kind, offset, limit}, every member
// optional; null gives the newest 100 of every kind.
Result<store::RecentChangesQuery> ParseRecentChangesQuery(const nlohmann::json& j);

}  // namespace kivrel::app
