// A walk over the directories of a tree, made for registering each of them
// with the notifier: depth first, pre-order, names in byte order, links not
// followed, unreadable entries skipped.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"

namespace kivrel::watcher {

// Called for every directory, the root first. Setting `descend` to false
// skips the directory's subtree; an error ends the walk and is returned. A
// root that is missing or not a directory is no error and visits nothing.
using DirVisitor = std::function<Status(const std::string& dir, bool& descend)>;

Status WalkDirs(const std::string& root, const DirVisitor& visit);

}  // namespace kivrel::watcher
