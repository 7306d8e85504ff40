// What the next run would take off the server because a proposed setting
// leaves out files that are still there (an ignore rule, hidden files, a file
// type): worked out from the records and the folders on disk, so the user
// can say yes to exactly these before the setting is saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "store/state_store.h"

namespace kivrel::sync {

struct FolderRemovals {
  std::string Folder;
  std::string CollectionID;
  int64_t Count = 0;
  std::vector<std::string> Examples;  // up to kHeldExamples paths, newest first
  std::string Key;                    // HoldKey of every path counted

  bool operator==(const FolderRemovals&) const = default;
};

struct RemovalPreview {
  std::vector<FolderRemovals> Folders;  // only folders that lose copies
  // Exclusion patterns of the proposed global list that match no synced file.
  std::vector<std::string> UnmatchedPatterns;
};

// The copies `proposed` would remove from its usable folders. A folder whose
// own ignore file is refused removes nothing (its runs stop first).
Result<RemovalPreview> PreviewRemovals(store::StateStore& store, const config::Config& proposed);

}  // namespace kivrel::sync
