// What a folder is, as opposed to where it is: the file system's own number
// for it, so a folder renamed away and replaced, or a disk unmounted from
// under its mount point, is not taken for the folder that was synced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.h"

namespace kivrel {

struct FolderIdentity {
  uint64_t Volume = 0;  // device (Linux) or volume serial number (Windows)
  uint64_t File = 0;    // inode (Linux) or file index (Windows)
  bool IsLink = false;  // the path itself is a link (or junction) to the folder

  bool operator==(const FolderIdentity&) const = default;
};

// The identity of the folder at `path` (or of a file, taken the same way), a
// link at `path` followed; none when nothing is there (a dangling link
// included). Fails with the system's error otherwise.
Result<std::optional<FolderIdentity>> ReadFolderIdentity(const std::string& path);

}  // namespace kivrel
