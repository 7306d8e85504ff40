// Watcher of the "watcher" sync mode: registers every directory of each
// configured folder, and calls the trigger callback for a folder once its
// tree has been quiet for a while after a change. A trigger that falls while
// a run is active waits for the run's end; a folder that disappears is
// watched again when it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"

namespace kivrel::config {
class SharedConfig;
struct SyncFolder;
}  // namespace kivrel::config
namespace kivrel::logger {
class Logger;
}
namespace kivrel::ignore {
class IgnoreRules;
}

namespace kivrel::watcher {

class Notifier;

using TriggerCallback = std::function<void(const std::string& folderPath)>;
// True while a sync run is active; asked afresh each time. May be empty.
using SyncingProbe = std::function<bool()>;

class Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  static constexpr std::chrono::milliseconds kQuietPeriod{3000};
  // How often a folder that is gone is looked for, at first and at most.
  static constexpr std::chrono::milliseconds kReturnRetryFirst{500};
  static constexpr std::chrono::milliseconds kReturnRetryMax{30000};

  // `log` null stands for Logger::Null().
  static std::shared_ptr<Watcher> New(SyncingProbe syncing, std::shared_ptr<config::SharedConfig> cfg,
                                      std::shared_ptr<logger::Logger> log, TriggerCallback callback);

  // Registers all folders (on the caller's task) and starts the event loop.
  // Fails only when the notifier cannot be created.
  Status Start(const Context& ctx);
  // Ends the loop, closes the notifier and discards pending triggers; does
  // not wait for tasks already running.
  void Stop();
  Status UpdateFolders(const std::vector<config::SyncFolder>& folders);

  // Tests shorten the quiet period and emulate the system's watch limit;
  // call before Start.
  void SetQuietPeriodForTesting(std::chrono::nanoseconds quiet);
  void SetWatchLimitForTesting(size_t n);
  // As if the system dropped events; call after Start.
  void InjectOverflowForTesting();
  // Called once, with the folder, when the system's watch limit is first
  // reached; call before Start.
  void SetWatchLimitCallback(std::function<void(const std::string& folder)> callback);

  // Folders whose trigger is pending, for tests.
  std::vector<std::string> PendingFolders();

  // The configured folder that `path` lies in, or "" (exposed for tests).
  std::string rootFolder(const std::string& path) const;

  Watcher(SyncingProbe syncing, std::shared_ptr<config::SharedConfig> cfg,
          std::shared_ptr<logger::Logger> log, TriggerCallback callback);

 private:
  struct Timer;

  // Registers the folder's tree; a folder that is not there is looked for
  // again until it returns.
  void watchFolder(Notifier& n, const std::string& folder);
  Status addTree(Notifier& n, const std::string& root, const std::string& folder);
  void eventLoop(const Context& ctx, const std::shared_ptr<Notifier>& n);
  void debounce(const std::string& folder);
  void fire(const std::string& folder, const std::shared_ptr<Timer>& timer);
  void noteWatchLimit(const std::string& folder);
  void awaitReturn(const std::string& folder);
  void lookForReturn(const std::string& folder);
  std::vector<std::string> configuredFolders() const;
  // The folder's ignore rules, read once and again after its ignore file changed.
  std::shared_ptr<const ignore::IgnoreRules> rulesFor(const std::string& folder);
  bool ignored(const std::string& folder, const std::string& path, bool isDirectory);
  bool syncing() const { return syncing_ && syncing_(); }

  const SyncingProbe syncing_;
  const std::shared_ptr<config::SharedConfig> config_;
  const std::shared_ptr<logger::Logger> log_;
  const TriggerCallback trigger_;

  std::mutex lifeMu_;  // guards notifier_ and loopCtx_
  std::shared_ptr<Notifier> notifier_;
  std::optional<Context> loopCtx_;

  std::mutex mu_;                   // guards everything below
  std::condition_variable stopCv_;  // wakes the tasks looking for folders that are gone
  std::map<std::string, std::shared_ptr<Timer>> timers_;
  std::set<std::string> gone_;  // folders looked for until they return
  std::map<std::string, std::shared_ptr<const ignore::IgnoreRules>> rules_;
  bool stopped_ = false;
  std::chrono::nanoseconds quiet_{kQuietPeriod};

  size_t watchLimit_ = 0;  // under lifeMu_
  std::mutex limitMu_;     // guards onWatchLimit_; Start holds lifeMu_ when the limit is met
  std::function<void(const std::string&)> onWatchLimit_;
  std::once_flag limitNoted_;
};

}  // namespace kivrel::watcher
