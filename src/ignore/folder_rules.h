// The ignore rules in effect inside one configured folder, put together from
// the configuration and the folder's own ignore file.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "ignore/patterns.h"

namespace kivrel::ignore {

// Read from a folder's root with the same syntax as the patterns in Settings.
inline constexpr std::string_view kIgnoreFileName = ".kivrelignore";

// In this order, the last match winning: the built-in list (when switched
// on), dot names (when hidden entries are skipped), the global patterns, the
// folder's own, then the lines of its ignore file. Fails when the ignore file
// is there but cannot be used: not a regular file (a directory, a FIFO, a link
// to nothing), unreadable, larger than 1 MiB, not UTF-8 text or beyond the
// bounds of IgnoreRules::AddLines. Syncing the folder without its rules would
// upload what the user excluded, so the folder waits until the file is fixed.
Result<IgnoreRules> LoadFolderIgnoreRules(const config::Config& cfg, const config::SyncFolder& folder);

// The same for callers that take the rules as they are: a refused file is
// kept in IgnoreRules::Refusal, which WalkFiles fails with, and said in
// `warning` when given.
IgnoreRules FolderIgnoreRules(const config::Config& cfg, const config::SyncFolder& folder,
                              std::string* warning = nullptr);

}  // namespace kivrel::ignore
