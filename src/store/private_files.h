// The state database's access rights, one backend per platform.
#pragma once

#include <cstdio>
#include <string>

#include "common/error.h"
#include "logger/logger.h"

namespace kivrel::store {

// The database and its journal files hold every synced path: private to the
// user. On POSIX SQLite gives the journal files the database's own mode, so
// creating the database 0600 covers them; files from before are tightened.
// On Windows the profile's ACL already keeps others out.
Status MakePrivate(const std::string& path, logger::Logger& log);

// `path` opened for appending, created private to the user and tightened
// when an older version made it wider; nullptr when it cannot be opened.
std::FILE* OpenPrivateForAppend(const std::string& path);

}  // namespace kivrel::store
