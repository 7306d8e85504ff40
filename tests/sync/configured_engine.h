// An engine driven the way a sync run drives it: each call plans from one
// snapshot of a shared configuration, taken as the call starts, and the
// folders left out are logged as warnings. Lets the engine tests change the
// configuration between runs as the App does.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/shared_config.h"
#include "logger/logger.h"
#include "sync/engine.h"
#include "sync/run_plan.h"

namespace kivrel::sync::testutil {

class ConfiguredEngine {
 public:
  ConfiguredEngine(std::shared_ptr<Engine> engine, std::shared_ptr<config::SharedConfig> config,
                   std::shared_ptr<logger::Logger> log)
      : engine_(std::move(engine)),
        config_(std::move(config)),
        log_(log ? std::move(log) : logger::Logger::Null()) {}

  Status Sync(const Context& ctx, const SyncCallback& callback) { return run(ctx, nullptr, callback); }
  Status SyncFolder(const Context& ctx, std::string_view folderPath, const SyncCallback& callback) {
    const std::string path(folderPath);
    return run(ctx, &path, callback);
  }
  Result<std::vector<LocalFile>> scanFolder(const Context& ctx, const config::SyncFolder& folder) const {
    return engine_->scanFolder(ctx, *config_->Get(), folder);
  }
  Result<ChangeSet> detectChangesForFolder(const Context& ctx, const config::SyncFolder& folder) const {
    return engine_->detectChangesForFolder(ctx, *config_->Get(), folder);
  }
  SyncStatus GetStatus() const { return engine_->GetStatus(); }
  Engine& engine() { return *engine_; }

 private:
  Status run(const Context& ctx, const std::string* folderPath, const SyncCallback& callback) {
    std::vector<std::string> leftOut;
    auto plan = PlanRun(config_->Get(), folderPath, leftOut);
    for (const auto& problem : leftOut) log_->Warnf("Folder left out of the sync: {}", problem);
    if (!plan) return std::unexpected(plan.error());
    return engine_->Run(ctx, *plan, callback);
  }

  std::shared_ptr<Engine> engine_;
  std::shared_ptr<config::SharedConfig> config_;
  std::shared_ptr<logger::Logger> log_;
};

// A new engine over `store` (required) whose runs read `config`.
inline std::shared_ptr<ConfiguredEngine> NewConfiguredEngine(std::shared_ptr<api::Client> api,
                                                             std::shared_ptr<store::StateStore> store,
                                                             std::shared_ptr<config::SharedConfig> config,
                                                             std::shared_ptr<logger::Logger> log) {
  auto engine = NewEngine(std::move(api), std::move(store), log);
  return std::make_shared<ConfiguredEngine>(std::move(engine), std::move(config), std::move(log));
}

}  // namespace kivrel::sync::testutil
