/*
 * Resolves which folders a run syncs from one configuration snapshot, and derives the transfer
 * width and the file size limit from its settings.
 */
#include "sync/run_plan.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace kivrel::sync {

Result<RunPlan> PlanRun(std::shared_ptr<const config::Config> config, const std::string* folderPath,
                        std::vector<std::string>& leftOut) {
  if (!config) config = std::make_shared<const config::Config>(config::DefaultConfig());
  const auto& configured = config::OrEmpty(config->SyncFolders);
  // leftOut may already hold entries from the caller, so the problems of this call start at this
  // index.
  const size_t firstProblem = leftOut.size();
  std::vector<config::SyncFolder> usable = config::UsableFolders(configured, &leftOut);

  RunPlan plan{std::move(config), {}, folderPath != nullptr};
  if (folderPath == nullptr) {
    plan.folders = std::move(usable);
    return plan;
  }
  auto named = [&](const config::SyncFolder& f) { return f.FolderPath == *folderPath; };
  if (auto it = std::ranges::find_if(usable, named); it != usable.end()) {
    plan.folders.push_back(std::move(*it));
    return plan;
  }
  // UsableFolders keeps a subsequence and names each entry it leaves out in
  // order, so the n-th entry left out has the n-th problem.
  size_t kept = 0, skipped = 0;
  for (const auto& f : configured) {
    if (kept < usable.size() && f == usable[kept]) {
      ++kept;
      continue;
    }
    // For example, configured A, B, C with B left out: usable is A, C, B is the first one skipped,
    // and its problem is leftOut[firstProblem + 0].
    if (named(f)) return Failf("folder left out of the sync: {}", leftOut[firstProblem + skipped]);
    ++skipped;
  }
  return Failf("folder not found in configuration: {}", *folderPath);
}

size_t TransferWidth(const config::Config& config) {
  return static_cast<size_t>(
      std::clamp<int64_t>(config.ParallelUploads, config::kMinParallelUploads, config::kMaxParallelUploads));
}

int64_t MaxFileBytes(const config::Config& config) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  // Zero or a negative value means no limit, and a value whose bytes would pass the int64 maximum
  // also gives 0 rather than overflowing; 100 gives 104857600.
  if (config.MaxFileSizeMb <= 0 || config.MaxFileSizeMb > std::numeric_limits<int64_t>::max() / kMiB)
    return 0;
  return config.MaxFileSizeMb * kMiB;
}

}  // namespace kivrel::sync
