// What one sync run works on, fixed when it starts: one configuration
// snapshot for every setting the run reads, and the folders it syncs,
// resolved from that snapshot once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "config/config.h"

namespace kivrel::sync {

struct RunPlan {
  std::shared_ptr<const config::Config> config;  // never null
  std::vector<config::SyncFolder> folders;       // in configuration order
  // A run asked for one folder: when that folder's changes cannot even be
  // detected, the run failed.
  bool singleFolder = false;
};

// The plan over every usable folder of `config` (config::UsableFolders), or,
// with `folderPath`, over the usable folder whose path equals it byte for
// byte. Each folder left out adds its problem to `leftOut`, whether the plan
// is made or not. A path that names no usable folder fails: "folder left out
// of the sync: <why>" when it is configured but left out, otherwise "folder
// not found in configuration: <path>". A null `config` stands for the defaults.
Result<RunPlan> PlanRun(std::shared_ptr<const config::Config> config, const std::string* folderPath,
                        std::vector<std::string>& leftOut);

// The uploads (and deletes) a run keeps in flight at once, within their bounds.
size_t TransferWidth(const config::Config& config);
// The size limit in bytes; 0 for none.
int64_t MaxFileBytes(const config::Config& config);

}  // namespace kivrel::sync
