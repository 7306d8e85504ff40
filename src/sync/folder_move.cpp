#include "sync/folder_move.h"

#include <unordered_map>
#include <utility>

#include "common/context.h"
#include "common/path.h"
#include "ignore/folder_rules.h"
#include "sync/folder_files.h"

namespace kivrel::sync {

Result<FolderMoveOutcome> MoveFolderRecords(store::StateStore& store, const config::Config& settings,
                                            const config::SyncFolder& folder, const std::string& from,
                                            const std::string& collection, bool moved) {
  auto old = store.ListSyncedFilesInFolder(collection, from);
  if (!old) return FailWrap("failed to list synced files", old.error());
  store::FolderRelocation relocation{from, folder.FolderPath, {}, {}};
  relocation.Dropped.reserve(old->size());
  // The paths the records would have at the new place, as its scan names them.
  std::unordered_map<std::string, size_t> wanted;
  const std::string oldRoot = CleanPath(from);
  const std::string newRoot = CleanPath(folder.FolderPath);
  for (size_t i = 0; i < old->size(); ++i) {
    const auto& record = (*old)[i];
    relocation.Dropped.push_back(record.LocalPath);
    if (!moved) continue;
    // A root that was itself a file has no place below the new one.
    const auto relative = RelativeTo(oldRoot, record.LocalPath);
    if (relative && !relative->empty()) wanted.emplace(newRoot + "/" + std::string(*relative), i);
  }
  if (!wanted.empty()) {
    // The folder's own scan decides what is there: links, left-out files and
    // unreadable folders are not, so no record is carried that a run would
    // then take for a deleted file.
    std::vector<UnreadableDir> unreadable;
    const auto rules = ignore::FolderIgnoreRules(settings, folder);
    const ExtensionSet extensions(FileTypesOf(settings, folder));
    size_t links = 0;
    auto walked = WalkFiles(
        Context::Background(), folder.FolderPath, extensions,
        [&](std::string_view path, std::string_view, const FileTime&, int64_t) {
          auto it = wanted.find(std::string(path));
          if (it == wanted.end()) return;
          store::SyncedFile carried = (*old)[it->second];
          carried.LocalPath = it->first;
          relocation.Carried.push_back(std::move(carried));
          wanted.erase(it);
        },
        &links, &rules, &unreadable, [](std::string_view, bool) {});
    if (!walked) return FailWrap("failed to look through the folder's new place", walked.error());
  }
  KIVREL_TRY(store.RelocateFolder(relocation));
  const auto carried = static_cast<int64_t>(relocation.Carried.size());
  return FolderMoveOutcome{carried, static_cast<int64_t>(relocation.Dropped.size()) - carried};
}

}  // namespace kivrel::sync
