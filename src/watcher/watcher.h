// Watcher of the "watcher" sync mode: registers every directory of each
// configured folder, and calls the trigger callback for a folder once its
// tree has been quiet for a while after a change.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
namespace kivrel::sync {
class Engine;
}

namespace kivrel::watcher {

class Notifier;

using TriggerCallback = std::function<void(const std::string& folderPath)>;

class Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  static constexpr std::chrono::milliseconds kQuietPeriod{3000};

  static std::shared_ptr<Watcher> New(std::shared_ptr<sync::Engine> engine,
                                      std::shared_ptr<config::SharedConfig> cfg,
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

  // Folders whose trigger is pending, for tests.
  std::vector<std::string> PendingFolders();

  // The configured folder that `path` lies in, or "" (exposed for tests).
  std::string rootFolder(const std::string& path) const;

  Watcher(std::shared_ptr<sync::Engine> engine, std::shared_ptr<config::SharedConfig> cfg,
          std::shared_ptr<logger::Logger> log, TriggerCallback callback);

 private:
  struct Timer;

  Status addTree(Notifier& n, const std::string& root);
  void eventLoop(Context ctx, std::shared_ptr<Notifier> n);
  void debounce(const std::string& folder);
  void fire(const std::string& folder, const std::shared_ptr<Timer>& timer);
  void noteWatchLimit(const std::string& folder);

  std::shared_ptr<sync::Engine> engine;
  std::shared_ptr<config::SharedConfig> cfg;
  std::shared_ptr<logger::Logger> log;
  TriggerCallback callback;

  std::mutex lifeMu_;  // guards fsw and cancelFn
  std::shared_ptr<Notifier> fsw;
  std::optional<Context> cancelFn;

  std::mutex mu;  // guards timers and stopped_
  std::map<std::string, std::shared_ptr<Timer>> timers;
  bool stopped_ = false;

  std::chrono::nanoseconds quiet_{kQuietPeriod};  // under mu
  size_t watchLimit_ = 0;
  std::once_flag limitNoted_;
};

}  // namespace kivrel::watcher
