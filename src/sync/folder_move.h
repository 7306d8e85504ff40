// A folder given a new path. When its files moved along, the records of the
// files found at the new place under the same relative path, and kept there
// by the folder's rules, are carried over, so those files are not uploaded
// again; every other record of the old place is forgotten, its copy left on
// the server. None of this deletes a server copy.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "config/config.h"
#include "store/state_store.h"

namespace kivrel::sync {

struct FolderMoveOutcome {
  int64_t Carried = 0;
  int64_t Forgotten = 0;
};

// `folder` is the folder at its new path as `settings` configure it; `from`
// its old path and `collection` the collection its records there belong to.
// `moved` false forgets every record of the old place (another folder).
// The guards and problems of both paths are dropped either way.
Result<FolderMoveOutcome> MoveFolderRecords(store::StateStore& store, const config::Config& settings,
                                            const config::SyncFolder& folder, const std::string& from,
                                            const std::string& collection, bool moved);

}  // namespace kivrel::sync
