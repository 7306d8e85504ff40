// Sync runs: at most one at a time, started in full or for one folder,
// stopped on request. Each run logs its phase lines, forwards every progress
// record as "sync:progress" and ends with exactly one end event
// ("sync:complete", "sync:error" or "sync:cancelled"). The per-file errors
// of the runs are kept as problems in the state store.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/context.h"
#include "common/error.h"
#include "common/task_group.h"
#include "store/state_store.h"
#include "sync/engine.h"
#include "sync/run_plan.h"

namespace kivrel::config {
struct Config;
}
namespace kivrel::logger {
class Logger;
}
namespace kivrel::app {

// A file or folder a run could not sync, as the state store keeps it.
using Problem = store::Problem;

nlohmann::json ToJson(const Problem& v);

// How a folder's part of the last run that reached it ended, and when its
// last run that went through without a problem ended.
struct FolderRunState {
  static constexpr std::string_view kCompleted = "completed";
  static constexpr std::string_view kProblems = "problems";  // went through, some files failed
  static constexpr std::string_view kFailed = "failed";      // the folder could not be synced
  static constexpr std::string_view kCancelled = "cancelled";
  static constexpr std::string_view kPaused = "paused";

  int64_t LastCompleted = 0;  // whole Unix seconds; 0 for none in this session
  std::string Outcome;

  bool operator==(const FolderRunState&) const = default;
};

nlohmann::json ToJson(const FolderRunState& v);

// Holds back progress records that follow each other closely: at most one
// per kGap goes out, but the first, every phase change and every new error
// always do, and the last one held is given back at the end.
class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kGap{50};

  // True when `p` is to be sent now; otherwise it is kept (moved) as held.
  bool Pass(sync::SyncProgress& p, std::chrono::steady_clock::time_point now);
  // The newest record held back since the last one sent, if any.
  std::optional<sync::SyncProgress> Held();

 private:
  bool sentAny_ = false;
  std::string sentPhase_;
  int64_t sentErrors_ = 0;
  std::chrono::steady_clock::time_point sentAt_;
  std::optional<sync::SyncProgress> held_;
};

class SyncRuns : public std::enable_shared_from_this<SyncRuns> {
 public:
  using Emit = std::function<void(std::string_view name, const nlohmann::json& payload)>;

  // What a run needs. `engine` null refuses the start; `logger` is required
  // with an engine. The run reads every setting from `config`, the one
  // snapshot it is started with, and syncs the folders it resolves from it.
  struct Setup {
    std::shared_ptr<sync::Engine> engine;
    std::shared_ptr<logger::Logger> logger;
    std::shared_ptr<const config::Config> config;
    // Keeps the run's problems; none keeps none.
    std::shared_ptr<store::StateStore> store;
    Context parent;
    // When a folder's newest record was synced (whole Unix seconds, 0 for
    // none): its last sync as far as is known before a run of this session
    // reaches it. May be empty.
    std::function<int64_t(const std::string& folder)> newestRecord;
  };

  static constexpr size_t kMaxProblems = 500;

  // `emit` receives every event, on the run's own task.
  static std::shared_ptr<SyncRuns> New(Emit emit);

  Status StartFull(Setup setup);
  Status StartFolder(Setup setup, const std::string& folderPath);
  Status Stop();
  // What Pause stopped: the run to start again on resume.
  struct Interrupted {
    std::optional<std::string> folder;  // a single-folder run's folder; none for a full run
  };
  // Stops the running run as Stop does, but it ends as paused; nothing when
  // no run was going.
  std::optional<Interrupted> Interrupt();
  // True once no run task is alive any more; false on time-out.
  bool WaitIdle(std::chrono::steady_clock::duration timeout) const;
  // True from a start until its end event has been sent.
  bool Active() const;
  // Per folder path, how its last run ended.
  std::map<std::string, FolderRunState> FolderStates() const;

 private:
  explicit SyncRuns(Emit emit);

  struct Begun {
    Context ctx;
    sync::RunPlan plan;
  };
  // The checks every start makes, in order, then the run's plan and context;
  // one lock. The folders left out of the plan are logged, whatever the answer.
  Result<Begun> begin(const Setup& setup, const std::string* folderPath);
  void run(const Setup& setup, const Begun& begun, const std::optional<std::string>& folder);
  Status spawn(std::string name, std::function<void()> body);
  void end();
  // Saves the run's problems: those of the folders it went through replace
  // theirs (`all`: every folder's), the others join what is kept.
  static void keepProblems(const Setup& setup, const std::vector<Problem>& found, bool all,
                           const std::vector<std::string>& wentThrough);
  // Gives each folder of the plan that no run of this session reached yet
  // the time of its newest record as its last completed run.
  void seedFolderStates(const Setup& setup, const sync::RunPlan& plan);
  // The folders the run went through, and how the one it stopped in ended.
  void keepFolderStates(const std::vector<std::string>& finished, const std::vector<Problem>& found,
                        const std::string& stoppedIn, std::string_view stoppedAs);

  const Emit emit_;
  TaskGroup tasks_;

  mutable std::mutex mu_;  // guards the fields below
  bool syncing_ = false;
  std::optional<Context> runContext_;     // cancelling it stops the run
  std::optional<std::string> runFolder_;  // the running single-folder run's folder
  bool pausing_ = false;                  // the running run was stopped by Pause
  std::map<std::string, FolderRunState> folderStates_;
};

}  // namespace kivrel::app
