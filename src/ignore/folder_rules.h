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
// folder's own, then the lines of its ignore file. An ignore file that
// cannot be read adds nothing; `warning`, when given, says why.
IgnoreRules FolderIgnoreRules(const config::Config& cfg, const config::SyncFolder& folder,
                              std::string* warning = nullptr);

}  // namespace kivrel::ignore
