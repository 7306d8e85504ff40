// Choosing a folder without the system's dialog (browser mode on a machine
// with no display): the page lists directories and asks whether one can be
// synced, and every path it sends is checked here.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/directory_entries.h"
#include "common/error.h"
#include "config/config.h"

namespace kivrel::app {

// More children than this are cut, so a huge directory cannot swamp the page.
inline constexpr size_t kMaxListedDirectories = 2000;

struct DirectoryListing {
  std::string Path;                   // absolute and cleaned
  std::optional<std::string> Parent;  // none at a root
  std::vector<ChildDirectory> Entries;
  bool Truncated = false;
};

// The directories inside the absolute `path`; "" lists the home folder.
Result<DirectoryListing> ListDirectories(const std::string& path);

// Why a folder cannot be synced; the page words each one itself.
inline constexpr std::string_view kNotAbsolute = "not-absolute";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kNotAFolder = "not-a-folder";
inline constexpr std::string_view kLink = "link";
inline constexpr std::string_view kUnreadable = "unreadable";
inline constexpr std::string_view kOverlaps = "overlaps";

struct FolderCheck {
  std::string Path;    // cleaned, as it would be saved
  std::string Reason;  // one of the reasons above; "" when it can be synced
  std::string Detail;  // the system's or the folder rule's text
};

// Whether `path` can be synced beside the `configured` folders (the one at
// `except`, a folder being edited, left out of the comparison).
FolderCheck CheckFolder(const std::string& path, const std::vector<config::SyncFolder>& configured,
                        const std::string& except = {});

nlohmann::json ToJson(const DirectoryListing& v);
nlohmann::json ToJson(const FolderCheck& v);

}  // namespace kivrel::app
