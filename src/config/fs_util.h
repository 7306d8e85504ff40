// File helpers of the configuration code, one backend per platform
// (fs_util_posix.cpp, fs_util_windows.cpp). Paths are UTF-8.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

inline constexpr std::string_view kConfigDirName = "Vorminthal-kivrel";

// Where the configuration directory is, without creating it; nullopt when no
// variable names one.
std::optional<std::string> ConfigDirLocation();

// The whole file, or nullopt when there is none. Fails on a directory, a
// file that is not regular or one larger than `maxSize` bytes.
Result<std::optional<std::string>> ReadFileLimited(const std::string& path, int64_t maxSize);

// Replaces `path` with `data` so that a crash at any moment leaves either the
// old or the new complete file.
Status WriteFileAtomic(const std::string& path, const std::string& data);

}  // namespace kivrel::config
