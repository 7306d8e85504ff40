// A walk over the directories of a tree, made for registering each of them
// with the notifier: depth first, pre-order, names in byte order, links not
// followed, unreadable entries skipped.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"

namespace kivrel::watcher {

// Called for every directory, the root first, on a task of the walk's own.
// `here` names the same directory relative to that task's working directory
// (it may be the full path). Setting `descend` to false skips the directory's
// subtree; an error ends the walk and is returned. A root that is missing or
// not a directory is no error and visits nothing.
using DirVisitor = std::function<Status(const std::string& dir, const char* here, bool& descend)>;

Status WalkDirs(const std::string& root, const DirVisitor& visit);

}  // namespace kivrel::watcher
