/*
 * Moves a folder's server copies from one collection to another over one or more runs. BeginMove
 * stores the old collection as the folder guard's MoveFrom. While that mark is set,
 * AdoptMovedCopies gives each new upload the old copy recorded at the same path as the copy it
 * replaces. Once a run fails nothing, FinishMove forgets the records still left in the old
 * collection and clears the mark. ForgetCopies drops store records only and makes no server call.
 */
#include "sync/collection_move.h"

#include <unordered_map>

#include "sync/engine.h"

namespace kivrel::sync {

Status BeginMove(store::StateStore& store, const std::string& folderPath, const std::string& from) {
  KIVREL_TRY_ASSIGN(auto stored, store.GetFolderGuard(folderPath));
  // A folder without a stored guard gets a fresh one, so a move can be marked before the folder's
  // first run.
  store::FolderGuard guard = stored.value_or(store::FolderGuard{});
  guard.MoveFrom = from;
  return store.SaveFolderGuard(folderPath, guard);
}

Status AdoptMovedCopies(store::StateStore& store, const config::SyncFolder& folder, const std::string& from,
                        std::vector<LocalFile>& uploads) {
  auto old = store.ListSyncedFilesInFolder(from, folder.FolderPath);
  if (!old) return FailWrap("failed to list synced files", old.error());
  // The views point into the strings of `old`, which outlives the map. A record with no remote ID
  // has no copy to replace. For a duplicate path, emplace keeps the first record.
  std::unordered_map<std::string_view, std::string_view> copies;
  for (const auto& r : *old)
    if (!r.RemoteFileID.empty()) copies.emplace(r.LocalPath, r.RemoteFileID);
  for (auto& file : uploads) {
    // A file that already replaces a copy, such as a modified file in the new collection, keeps
    // that copy.
    if (!file.PreviousRemoteID.empty()) continue;
    if (auto it = copies.find(file.Path); it != copies.end()) file.PreviousRemoteID = it->second;
  }
  return {};
}

Result<int64_t> ForgetCopies(store::StateStore& store, const std::string& folderPath,
                             const std::string& collection) {
  auto old = store.ListSyncedFilesInFolder(collection, folderPath);
  if (!old) return FailWrap("failed to list synced files", old.error());
  if (old->empty()) return int64_t{0};
  KIVREL_TRY(store.BeginBatch());
  for (const auto& r : *old) {
    if (auto gone = store.DeleteSyncedFile(r.LocalPath); !gone) {
      (void)store.CommitBatch();
      return std::unexpected(gone.error());
    }
  }
  KIVREL_TRY(store.CommitBatch());
  return static_cast<int64_t>(old->size());
}

Result<int64_t> FinishMove(store::StateStore& store, const std::string& folderPath, const std::string& from) {
  // Records are forgotten before the mark is cleared. If forgetting fails, MoveFrom stays set and
  // a later run finishes the move.
  KIVREL_TRY_ASSIGN(const int64_t left, ForgetCopies(store, folderPath, from));
  KIVREL_TRY_ASSIGN(auto stored, store.GetFolderGuard(folderPath));
  if (stored) {
    stored->MoveFrom.clear();
    KIVREL_TRY(store.SaveFolderGuard(folderPath, *stored));
  }
  return left;
}

}  // namespace kivrel::sync
