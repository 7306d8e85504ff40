// How the page's settings merge into the configuration in effect. Pure
// functions, so that SetConfig and PreviewRemovals merge alike and the
// rules can be tried on plain records.
#pragma once

#include <vector>

#include "app/records.h"
#include "common/error.h"
#include "config/config.h"

namespace kivrel::app {

// The page's folder list; a folder sent without patterns keeps those it had.
std::vector<config::SyncFolder> FoldersFromInput(const std::vector<SyncFolderInput>& input,
                                                 const std::vector<config::SyncFolder>& current);

// The ignore, size and notification settings of `input`; absent ones stay as they are.
Status ApplyControls(const ConfigInput& input, config::Config& next);

// The connection settings of `input` (absent ones stay as they are), checked;
// a fingerprint is stored in its shown form.
Status ApplyConnection(const ConfigInput& input, config::Config& next);

// The configuration SetConfig stores. The key: absent keeps the stored one
// (unless the server address changes: a kept key goes to no other server),
// "" clears it. The paused state is left as it is; the caller applies it.
Result<config::Config> MergeConfig(const config::Config& current, const ConfigInput& input);

}  // namespace kivrel::app
