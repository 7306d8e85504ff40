// File helpers of the configuration code, one backend per platform
// (fs_util_posix.cpp, fs_util_windows.cpp). Paths are UTF-8.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/os_error.h"

namespace kivrel::config {

std::string JoinPath(std::string_view dir, std::string_view name);
std::string Dirname(std::string_view path);
// Creates `path` and missing parents with `mode`; an existing directory is fine.
Status MakeDirs(const std::string& path, mode_t mode);

inline constexpr std::string_view kConfigDirName = "Vorminthal-kivrel";
inline constexpr mode_t kConfigDirMode = 0700;

// Where the configuration directory is, without creating it; nullopt when no
// variable names one.
std::optional<std::string> ConfigDirLocation();

// The whole file, or nullopt when there is none. Fails on a directory, a
// file that is not regular, a link to nothing or one larger than `maxSize` bytes.
Result<std::optional<std::string>> ReadFileLimited(const std::string& path, int64_t maxSize);

// WriteFileAtomic for a file the user may have arranged: a symbolic link
// stays and what it points at is replaced, with `mode`.
Status ReplaceContents(const std::string& path, std::string_view data, mode_t mode);

// Takes group and other access away from a folder or file made by an older
// version (POSIX permission bits); best effort, the program works on without
// it. Nothing to do on Windows, where the profile's ACL already keeps others out.
void TightenAccess(const std::string& path, mode_t mode);

}  // namespace kivrel::config
