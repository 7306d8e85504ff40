// Directory helpers of the configuration code.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// Where the configuration directory is, without creating it; nullopt when no
// variable names one.
std::optional<std::string> ConfigDirLocation();

}  // namespace kivrel::config
