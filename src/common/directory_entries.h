// What a folder chooser without the system's dialog needs from the file
// system: the directories inside one directory, what a path is, and the
// user's home folder. One backend per platform (_posix, _windows).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/error.h"

namespace kivrel {

struct ChildDirectory {
  std::string Name;
  bool Readable = false;  // its own entries can be listed
  bool Hidden = false;    // a dot name, or marked hidden (Windows)
};

struct ChildDirectories {
  std::vector<ChildDirectory> Entries;  // by name, at most the limit
  bool Truncated = false;               // more directories than the limit
};

// The directories directly inside `path`, sorted by name (byte order), the
// first `limit` of them. Links and junctions are left out: a folder reached
// through one cannot be synced.
Result<ChildDirectories> ListChildDirectories(const std::string& path, size_t limit);

enum class PathType { Missing, Directory, Link, Other };

// What is at `path`, a link not followed.
Result<PathType> ProbePath(const std::string& path);

// Whether the entries of the directory at `path` can be listed.
bool CanListDirectory(const std::string& path);

// The user's home folder, absolute; fails when the system names none.
Result<std::string> HomeDirectory();

}  // namespace kivrel
