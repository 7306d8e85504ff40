// A walk over the directories of a tree, made for registering each of them
// with the notifier: depth first, pre-order, names in byte order, the root
// followed when it is a link, links below it not followed, unreadable
// directories skipped.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

namespace kivrel::watcher {

// Called for every directory, the root first. `here` names the same
// directory for a call by path during the visit (shorter than `dir` in deep
// trees). Setting `descend` to false skips the directory's subtree; an error
// ends the walk and is returned. A root that is missing or not a directory is
// no error and visits nothing.
using DirVisitor = std::function<Status(const std::string& dir, const char* here, bool& descend)>;

// Directories that could not be read are skipped with their subtrees and,
// when `unreadable` is given, named there.
Status WalkDirs(const std::string& root, const DirVisitor& visit,
                std::vector<std::string>* unreadable = nullptr);

}  // namespace kivrel::watcher
