// The tray's view of a run in progress, read from a "sync:progress" payload
// the way the page's bar reads it, so both say the same.
#pragma once

#include <nlohmann/json.hpp>

#include "app/shell.h"

namespace kivrel::app {

// State "syncing" with the share done (the running folder's files and bytes,
// averaged; the whole run's where no folder is named) and the minutes left.
TrayStatus SyncingStatus(const nlohmann::json& progress);

}  // namespace kivrel::app
