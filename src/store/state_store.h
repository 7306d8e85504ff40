// What has been uploaded: one record per local file, keyed by its local path.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/folder_identity.h"

namespace kivrel::store {

struct SyncedFile {
  std::string ID;
  std::string LocalPath;
  std::string RemoteFileID;  // empty = none (NULL in the database)
  std::string CollectionID;
  int64_t ModifiedAt = 0;  // whole Unix seconds
  int64_t SyncedAt = 0;    // whole Unix seconds; 0 = now, on upsert
  std::string Status;      // empty = "synced", on upsert
  int64_t Size = -1;       // bytes; -1 = unknown (a record from before sizes were kept)
  // The sub-second part of the modification time; kUnsettledNanos for a file
  // modified just before the scan that uploaded it, which may have changed
  // again within the same time stamp: the next run uploads it once more.
  int32_t ModifiedNanos = 0;
  // BLAKE2b-256 of the uploaded content in hex, kept for unsettled files so
  // the next run can tell a same-tick change from none; empty = none (NULL).
  std::string ContentDigest = {};

  bool operator==(const SyncedFile&) const = default;
};

inline constexpr int32_t kUnsettledNanos = -1;

// What change detection needs of a record, without copying it whole. The
// path is valid only during the visit.
struct FolderRow {
  std::string_view LocalPath;
  int64_t ModifiedAt = 0;
  int32_t ModifiedNanos = 0;
  int64_t Size = -1;
  int64_t RowID = 0;  // the database's own row number: GetSyncedFilesByRowID finds the record
};

// A superseded or orphaned server copy that still has to be deleted.
struct PendingDelete {
  std::string RemoteFileID;
  std::string CollectionID;
  std::string LocalPath;  // the file it was a copy of, for messages

  bool operator==(const PendingDelete&) const = default;
};

// An upload on its way: noted before its body goes out, so that a copy the
// server made without our hearing of it (the process was killed, the answer
// never came) can be looked for later.
struct UploadIntent {
  std::string Token;  // names this upload alone
  std::string CollectionID;
  std::string LocalPath;
  std::string Name;  // the file name sent
  int64_t Size = 0;
  int64_t BegunAt = 0;  // whole Unix seconds

  bool operator==(const UploadIntent&) const = default;
};

// Deletes of a folder's server copies the engine holds back until the user
// says yes (Released) or no (Dropped: the copies stay and are not asked about
// again while the same deletes are held).
enum class HoldState { None = 0, Asked = 1, Released = 2, Dropped = 3 };

// What the engine keeps of one configured folder between runs.
struct FolderGuard {
  std::optional<FolderIdentity> Identity;  // none until the folder was first synced
  // The user accepted the folder as it is now, whatever its identity.
  bool AcceptIdentity = false;
  HoldState Hold = HoldState::None;
  std::string HoldKey;  // names the held deletes: another set is asked about anew
  int64_t HoldCount = 0;
  std::vector<std::string> HoldExamples;  // a few of the held paths, to show the user
  // The collection the folder's copies move away from: each file's copy there
  // is deleted once its copy in the folder's collection is recorded.
  std::string MoveFrom = {};

  bool operator==(const FolderGuard&) const = default;
};

// A file (or folder) a run could not sync, kept until the file uploads,
// disappears or is left out, or its folder's next complete run finds it
// fine. Keyed by Path.
struct Problem {
  std::string File;    // the name the run reported (a folder problem: the folder)
  std::string Folder;  // empty when a run over several folders cannot tell which
  std::string Message;
  int64_t Time = 0;  // whole Unix seconds
  std::string Path;  // the full local path; empty = File stands for it

  bool operator==(const Problem&) const = default;
};

// What a page of the history asks for. Every text is matched as data, never
// as SQL; empty texts filter nothing.
enum class HistorySort { SyncedAt, Name, Status, Collection };

struct HistoryQuery {
  // Only records of these collections are seen at all.
  std::vector<std::string> Collections;
  std::string Collection;  // one of them
  std::string Folder;      // records at or below this folder, byte for byte
  std::string Search;      // a part of the path, ASCII letters in either case
  HistorySort Sort = HistorySort::SyncedAt;
  bool Descending = true;  // ties follow insertion order in the same direction
  int64_t Offset = 0;
  int64_t Limit = 100;
};

inline constexpr int64_t kMaxHistoryLimit = 1000;

struct HistoryPage {
  std::vector<SyncedFile> Records;
  int64_t Total = 0;  // records matching the query, before offset and limit
};

// What happened to a file in a run, as the history's recent changes list it.
enum class ChangeKind { Uploaded, Replaced, Deleted, Failed };

inline constexpr std::string_view kChangeKindNames[] = {"uploaded", "replaced", "deleted", "failed"};

inline std::string_view ChangeKindName(ChangeKind kind) {
  return kChangeKindNames[static_cast<size_t>(kind)];
}

inline std::optional<ChangeKind> ChangeKindNamed(std::string_view name) {
  for (size_t i = 0; i < std::size(kChangeKindNames); ++i) {
    if (kChangeKindNames[i] == name) return static_cast<ChangeKind>(i);
  }
  return std::nullopt;
}

struct RecentChange {
  int64_t At = 0;  // whole Unix seconds; 0 = now, when recorded
  std::string Folder;
  std::string LocalPath;
  ChangeKind Kind = ChangeKind::Uploaded;
  std::string Reason = {};  // why it failed; empty otherwise

  bool operator==(const RecentChange&) const = default;
};

// The store keeps the newest this many changes.
inline constexpr int64_t kRecentChangesKept = 10000;

struct RecentChangesQuery {
  std::string Search = {};  // a part of the path, ASCII letters in either case
  std::optional<ChangeKind> Kind = {};
  int64_t Offset = 0;
  int64_t Limit = 100;  // 1 to kMaxHistoryLimit
};

struct RecentChangesPage {
  std::vector<RecentChange> Changes;  // newest first
  int64_t Total = 0;                  // changes matching, before offset and limit
};

// A configured folder given a new path: which of its records are dropped and
// which are kept, under their paths at the new place.
struct FolderRelocation {
  std::string From;
  std::string To;
  std::vector<std::string> Dropped;  // local paths of records at the old place
  std::vector<SyncedFile> Carried;   // each replaces any record of its path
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
  // Records of the collection at or below the folder, compared byte for byte.
  virtual Result<std::vector<SyncedFile>> ListSyncedFilesInFolder(std::string_view collectionID,
                                                                  std::string_view folderPath) = 0;
  // Streams the rows ListSyncedFilesInFolder would list, in no set order.
  // `rows` (when given) first receives how many there are and the bytes of
  // all their paths, so the caller can size its table once. The visitor must
  // not call the store.
  virtual Status ForEachRowInFolder(std::string_view collectionID, std::string_view folderPath,
                                    const std::function<void(int64_t rows, int64_t pathBytes)>& sized,
                                    const std::function<void(const FolderRow&)>& visit) = 0;
  // The records with these row numbers, in the given order; a number with
  // no record is left out.
  virtual Result<std::vector<SyncedFile>> GetSyncedFilesByRowID(const std::vector<int64_t>& rowIDs) = 0;
  // Inserts, or replaces the record with the same LocalPath. Fills SyncedAt
  // (when 0) and Status (when empty) in the caller's record.
  virtual Status UpsertSyncedFile(SyncedFile& file) = 0;
  // Upserts `file` and, in the same transaction, queues `superseded` (a
  // server copy the new record replaces; empty = none) for deletion.
  virtual Status RecordUpload(SyncedFile& file, std::string_view superseded) = 0;

  // Every write until CommitBatch joins one transaction (one disk sync for
  // many records). One batch at a time; a failed write inside it undoes only
  // itself. Writes of other threads meanwhile join the batch too.
  virtual Status BeginBatch() = 0;
  // Commits the open batch; no-op when none is open. On failure nothing of
  // the batch is kept.
  virtual Status CommitBatch() = 0;

  // The last known names of the server's collections, by ID: shown at once
  // while a fresh list is on its way.
  virtual Result<std::map<std::string, std::string>> CollectionNames() = 0;
  // Replaces the kept names with `names`.
  virtual Status SaveCollectionNames(const std::map<std::string, std::string>& names) = 0;

  // Queued deletions, oldest first. Adding an ID already queued is harmless.
  virtual Status AddPendingDelete(const PendingDelete& pending) = 0;
  virtual Result<std::vector<PendingDelete>> ListPendingDeletes() = 0;
  // No error when the ID is not queued.
  virtual Status RemovePendingDelete(std::string_view remoteFileID) = 0;

  // The guard of a configured folder, keyed by its path byte for byte; none
  // for a folder never synced.
  virtual Result<std::optional<FolderGuard>> GetFolderGuard(std::string_view folderPath) = 0;
  virtual Status SaveFolderGuard(std::string_view folderPath, const FolderGuard& guard) = 0;

  // Uploads on their way (see UploadIntent). Safe on any thread; best
  // effort: a note that cannot be kept only loses the clean-up. A store
  // without such notes keeps none.
  virtual void UploadBegun(const UploadIntent&) {}
  // The server answered with `copy`.
  virtual void UploadAnswered(std::string_view /*token*/, const PendingDelete& /*copy*/) {}
  // No copy was made: the server refused it, or nothing was sent.
  virtual void UploadEnded(std::string_view /*token*/) {}
  // Uploads begun that were neither answered nor ended, here or in an
  // earlier process; called only while no upload is on its way, it also
  // queues for deletion the answered copies no record names.
  virtual std::vector<UploadIntent> UnansweredUploads() { return {}; }
  // Its copy was found (and queued for deletion), or there is none.
  virtual void ForgetUnanswered(std::string_view /*token*/) {}

  // Notes a change; inside an open batch it joins the batch. A failure also
  // marks the file's record, if any, as "failed" until it is written again.
  // A store without a history keeps none.
  virtual Status RecordChange(const RecentChange& /*change*/) { return {}; }
  virtual Result<RecentChangesPage> QueryRecentChanges(const RecentChangesQuery&) {
    return Fail("this store keeps no recent changes");
  }

  // The kept problems, oldest first.
  virtual Result<std::vector<Problem>> ListProblems() { return std::vector<Problem>{}; }
  // In one transaction: drops the problems of the folders in `replacing`
  // (every problem when none is given), then keeps `found`, each replacing
  // any earlier problem of its path. Recording an upload or deleting a
  // record drops the problem of that path as well.
  virtual Status SaveProblems(const std::vector<Problem>& /*found*/,
                              const std::optional<std::vector<std::string>>& /*replacing*/) {
    return {};
  }

  // In one transaction: drops the records of `move.Dropped`, keeps
  // `move.Carried`, and drops the guards and the problems of both folders.
  virtual Status RelocateFolder(const FolderRelocation& /*move*/) {
    return Fail("this store cannot move folders");
  }

  // One page of the records a query selects, in its order, and their count.
  // A store without paging says so.
  virtual Result<HistoryPage> QuerySyncedFiles(const HistoryQuery&) {
    return Fail("this store cannot page its records");
  }
};

}  // namespace kivrel::store
