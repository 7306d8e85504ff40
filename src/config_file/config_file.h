// The configuration file, config.json, in the per-user configuration
// directory, with the API key sealed inside it.
#pragma once

#include <string>

#include "common/error.h"
#include "config/config.h"

namespace kivrel::config {

// GetConfigDir() joined with "config.json".
Result<std::string> GetConfigPath();

// Reads the file, or gives DefaultConfig() when there is none. Never writes
// the record; takes group and other access away from an existing folder and
// file.
// When the stored API key is sealed but cannot be unsealed (another user's or
// machine's file), everything else loads, APIKey is empty and, when `warning`
// is given, it receives the reason; otherwise `warning` is cleared.
Result<Config> Load(std::string* warning = nullptr);

// Writes the record with the API key sealed. The file is replaced atomically
// (temporary file, fsync, rename), so a crash leaves the old or the new file;
// it is readable by its owner only (0600) from the moment it exists.
Status Save(const Config& cfg);

}  // namespace kivrel::config
