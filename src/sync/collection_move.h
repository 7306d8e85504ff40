// A folder that changed its collection: its copies in the old collection are
// either moved (each deleted only once the same file's copy in the new
// collection is recorded) or left where they are, their records forgotten.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/config.h"
#include "store/state_store.h"

namespace kivrel::sync {

struct LocalFile;

// The folder's next runs move its copies away from collection `from`.
Status BeginMove(store::StateStore& store, const std::string& folderPath, const std::string& from);

// Gives each new file of `uploads` whose copy is still recorded in `from` that
// copy as the one it replaces, so the upload's record queues its delete.
Status AdoptMovedCopies(store::StateStore& store, const config::SyncFolder& folder, const std::string& from,
                        std::vector<LocalFile>& uploads);

// Forgets the folder's records in `collection` without touching the server:
// those copies stay where they are. Answers how many were forgotten.
Result<int64_t> ForgetCopies(store::StateStore& store, const std::string& folderPath,
                             const std::string& collection);

// Ends a move after a run that failed nothing: what was not moved (files
// gone, left out or too large) stays in the old collection, forgotten.
Result<int64_t> FinishMove(store::StateStore& store, const std::string& folderPath, const std::string& from);

}  // namespace kivrel::sync
