// Small POSIX file helpers shared by the configuration code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kivrel::config {

// "<op> <path>: <reason>" with the reason in lower case, e.g.
// "mkdir /x: permission denied".
Error ErrnoError(std::string_view op, std::string_view path, int err);
std::string JoinPath(std::string_view dir, std::string_view name);
std::string Dirname(std::string_view path);
// Creates `path` and missing parents with `mode`; an existing directory is fine.
Status MakeDirs(const std::string& path, mode_t mode);
bool WriteAll(int fd, const void* data, size_t len);
// Makes a rename inside `dir` durable.
Status SyncDir(const std::string& dir);

// Where the configuration directory is, without creating it; nullopt when no
// variable names one.
std::optional<std::string> ConfigDirLocation();

}  // namespace kivrel::config
