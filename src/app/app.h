// The application object the page binds to: startup and its services, the
// bound methods, and the sync runs with their events. Every public method may
// be called from any thread; bound-method calls overlap each other, the hooks
// and a running sync.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/collection_names.h"
#include "app/folder_browser.h"
#include "app/records.h"
#include "app/shell.h"
#include "app/sync_runs.h"
#include "common/context.h"
#include "common/error.h"

namespace kivrel::config {
struct Config;
class SharedConfig;
}  // namespace kivrel::config
namespace kivrel::logger {
class Logger;
}
namespace kivrel::store {
class StateStore;
}
namespace kivrel::api {
class Client;
struct ClientOptions;
}  // namespace kivrel::api
namespace kivrel::sync {
class Engine;
}
namespace kivrel::scheduler {
class Scheduler;
}
namespace kivrel::watcher {
class Watcher;
}

namespace kivrel::app {

class App;
std::shared_ptr<App> NewApp();

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();

  // --- Hooks given to the shell -------------------------------------------
  // Called once on a thread of the shell's own, after the window exists.
  // Bound calls may arrive before it finishes.
  void startup(Context ctx, std::shared_ptr<Shell> shell);
  void shutdown();
  // True refuses the close: the window went to the background, or the user
  // is asked first because a run goes on.
  bool beforeClose();
  // A second launch of the program: show, then restore the window.
  void secondLaunch();

  // --- Bound methods --------------------------------------------------------
  void QuitApp();
  void ShowWindow();
  Status SetConfig(const ConfigInput& input);
  // The stored API key never leaves: the answer says only whether there is one.
  ConfigResponse GetConfig();
  // Both use the stored address and key where an argument is absent; the
  // stored key goes only to the stored address. An address without a scheme
  // gets the one WithDefaultScheme picks; the connection test answers the
  // address it used. Their errors carry ClassifyError's kind.
  // `trustedCert`, a fingerprint the user confirmed, is trusted for this
  // call in place of the stored one.
  Result<std::string> TestConnection(const std::optional<std::string>& serverURL = std::nullopt,
                                     const std::optional<std::string>& apiKey = std::nullopt,
                                     const std::optional<std::string>& trustedCert = std::nullopt);
  // The certificate the server at the address (the stored one where absent)
  // shows, trusted or not, to show the user before trusting it; no key is
  // sent and nothing is trusted by asking.
  Result<ServerCertificate> GetServerCertificate(const std::optional<std::string>& serverURL = std::nullopt);
  Result<std::string> SelectFolder();
  // The directories inside an absolute path ("" = the home folder), for
  // choosing a folder where the system's dialog cannot open.
  Result<DirectoryListing> ListDirectories(const std::string& path);
  // Whether `path` can be synced beside the configured folders; `except` is
  // the folder being edited, which the new path replaces.
  FolderCheck CheckFolder(const std::string& path, const std::string& except = {});
  Result<std::vector<Collection>> ListCollections(
      const std::optional<std::string>& serverURL = std::nullopt,
      const std::optional<std::string>& apiKey = std::nullopt,
      const std::optional<std::string>& trustedCert = std::nullopt);
  SyncStatusResponse GetSyncStatus();
  std::vector<SyncedFileResponse> GetSyncedFiles();
  // One page of the records of the configured collections, each record once.
  Result<SyncedFilesPage> QuerySyncedFiles(const SyncedFilesQuery& query);
  // One page of what the runs did to files, newest first; none without a store.
  Result<store::RecentChangesPage> GetRecentChanges(const store::RecentChangesQuery& query);
  // Shows a configured folder, or a directory inside one, in the system's
  // file manager; for a file (or what is gone) the nearest directory above it
  // inside the folder. Paths outside every configured folder are refused.
  Status OpenFolder(const std::string& folderPath);
  // Shows the program's configuration folder (its key, records and state).
  Status OpenConfigFolder();
  // Whether the page is shown by a program on the user's own desktop.
  bool IsDesktop() const;
  std::vector<LogEntry> GetLogs();
  Status ClearLogs();
  Status StartSync();
  Status StartFolderSync(const std::string& folderPath);
  Status StopSync();
  // The kept problems of the configured folders, oldest first.
  Result<std::vector<Problem>> GetProblems();
  // Tries a problem's file again: a run of the configured folder it lies in
  // (which uploads whatever of it is not recorded). Paths outside every
  // configured folder are refused.
  Status RetryFile(const std::string& path);
  // Per folder path, how its last run ended (GetSyncStatus' "folders").
  std::map<std::string, FolderRunState> GetFolderStates();
  // Stops starting runs (and cancels the one running) until ResumeSync; the
  // state is kept in the configuration. Both emit "sync:paused".
  Status PauseSync();
  Status ResumeSync();
  // The user's answer to a configured folder's held deletes (or changed
  // identity): yes releases them and starts the folder's run that makes
  // them, no keeps the server copies. Refused while a run is going.
  Status ConfirmDeletes(const std::string& folderPath, bool yes);
  // The configured folders' deletes that wait for an answer, or that a no
  // kept, as the state store holds them (they outlive a restart).
  Result<std::vector<kivrel::sync::HeldDeletes>> GetHeldDeletes();
  // Per folder, the synced files that the settings of `input` (merged into
  // the current configuration the way SetConfig merges them, an absent
  // folder list keeping the current one) would take off the server at the
  // next run, and the global patterns that match no synced file.
  Result<kivrel::sync::RemovalPreview> PreviewRemovals(const ConfigInput& input);
  // Whether the program starts when the user logs in; nullopt where this
  // program cannot be started that way.
  std::optional<bool> GetStartAtLogin();
  Status SetStartAtLogin(bool on);

  // --- Internal, public for the triggers and tests ------------------------
  // `catchUp` runs one sync of the watched folders once a watcher has started.
  void startBackgroundServices(bool catchUp = false);
  void stopBackgroundServices();

  // Waits until startup's first phase has set the configuration.
  bool WaitForConfig(std::chrono::milliseconds timeout) const;
  // Waits until no run task is alive any more (false on time-out).
  bool WaitForRuns(std::chrono::milliseconds timeout) const;

  // Which optional services are present right now.
  struct Services {
    bool state = false;
    bool api = false;
    bool engine = false;
    bool fileWatcher = false;
    bool sched = false;
  };
  Services CurrentServices() const;

  // Tests shorten the scheduler's minute and the watcher's quiet period for
  // triggers started afterwards; zero keeps the product's value.
  void SetTriggerTimingForTesting(std::chrono::nanoseconds schedulerMinute,
                                  std::chrono::nanoseconds watcherQuiet);
  // Tests shorten how long a call that arrives before startup waits for it.
  void SetStartupWaitForTesting(std::chrono::milliseconds wait);
  // Tests let the watcher started afterwards meet the system's watch limit
  // after `n` directories (0: the system's own limit).
  void SetWatchLimitForTesting(size_t n);

 private:
  friend std::shared_ptr<App> NewApp();
  App();

  // Snapshots of the service fields, taken under servicesMu.
  std::shared_ptr<Shell> shellRef() const;
  Context appContext() const;
  std::shared_ptr<kivrel::logger::Logger> loggerRef() const;
  std::shared_ptr<kivrel::store::StateStore> stateRef() const;
  // The configured folder that `path` (absolute) is or lies in.
  std::optional<config::SyncFolder> configuredFolderOf(const std::string& path) const;
  // The state store once startup has tried to open it, waiting up to
  // `timeout`: a read during startup must not answer "no records".
  std::shared_ptr<kivrel::store::StateStore> settledState(std::chrono::milliseconds timeout) const;
  std::shared_ptr<kivrel::api::Client> apiRef() const;
  std::shared_ptr<kivrel::sync::Engine> engineRef() const;
  std::shared_ptr<const kivrel::config::Config> configSnapshot() const;
  std::chrono::milliseconds startupWait() const;

  void startupSecondPhase();
  void emit(std::string_view name, const nlohmann::json& payload);
  // What the desktop shows beside the page: the tray state and notifications.
  void followOnDesktop(Shell& s, std::string_view name, const nlohmann::json& payload);
  // The window out of the way; the first time ever the user is told how to
  // get back and how to quit.
  void toBackground();
  // The user's answer to closing during a run; `endedBefore` is how many runs
  // had ended when the question was asked.
  void closeAnswered(CloseChoice choice, uint64_t endedBefore);
  // Counts a run's end and quits when the user asked to quit with it.
  void noteRunEnded();
  // The one place an engine is built; it sees the store the App holds at each use.
  std::shared_ptr<kivrel::sync::Engine> makeEngine(std::shared_ptr<kivrel::api::Client> client,
                                                   std::shared_ptr<kivrel::store::StateStore> store,
                                                   std::shared_ptr<kivrel::logger::Logger> log);
  // The one place a client is built: it reaches the server as `settings` say.
  static std::shared_ptr<kivrel::api::Client> makeClient(const std::string& serverURL,
                                                         const std::string& apiKey,
                                                         const kivrel::config::Config& settings,
                                                         kivrel::api::ClientOptions options = {});
  // The client a connection check or a collection listing uses: the given
  // address, key and trusted certificate, the stored ones where absent.
  Result<std::shared_ptr<kivrel::api::Client>> clientFor(const std::optional<std::string>& serverURL,
                                                         const std::optional<std::string>& apiKey,
                                                         const std::optional<std::string>& trustedCert) const;
  // Builds the client and engine for `c` and publishes them.
  void publishServices(const kivrel::config::Config& c, std::shared_ptr<kivrel::store::StateStore> store);
  SyncRuns::Setup runSetup() const;
  // Asks the server for the names in the background and sends
  // "collections:updated" when they changed.
  void refreshNames();
  // One run of the watched folders, for what changed while nothing watched.
  void catchUpWatchedFolders();
  // Writes the configuration in effect; concurrent saves end with the newest.
  Status saveConfig();
  // What a save's answers ask of the store: removals the user said yes to
  // (only where they are still exactly the set shown), and the copies of
  // folders that changed collection, moved or left.
  Status applyAnswers(const ConfigInput& input, const kivrel::config::Config& before,
                      const kivrel::config::Config& now);
  // Sets the paused state in the configuration and stops a run on pause;
  // lifecycleMu is held. True when the state changed.
  bool setPausedLocked(bool paused);
  // What follows a change of the paused state, outside every lock: the save,
  // the log line, "sync:paused", then on resume the catch-up run.
  Status announcePaused(bool paused);
  void onWatcherTrigger(const std::string& folder);
  void onSchedulerTrigger();
  // True (and the trigger noted for the catch-up run) while paused.
  bool holdTrigger(std::string_view what);
  Status startUnlessPaused(const std::function<Status()>& start);

  // Guards the pointers below (not the objects they point to). Services are
  // published whole: readers copy the pointer and use their copy.
  mutable std::mutex servicesMu_;
  Context ctx_;
  std::shared_ptr<Shell> shell_;
  // The configuration in effect, as immutable snapshots; the engine and the
  // watcher hold the same holder, so they see every change.
  std::shared_ptr<kivrel::config::SharedConfig> config_;
  std::shared_ptr<kivrel::store::StateStore> state_;
  std::shared_ptr<kivrel::api::Client> api_;
  std::shared_ptr<kivrel::sync::Engine> engine_;
  std::shared_ptr<kivrel::logger::Logger> logger_;
  std::shared_ptr<kivrel::watcher::Watcher> fileWatcher_;
  std::shared_ptr<kivrel::scheduler::Scheduler> sched_;

  // Set once startup's first phase has stored the configuration, and once
  // its second phase has tried to open the state store.
  mutable std::condition_variable startupCv_;
  bool configReady_ = false;
  bool storeSettled_ = false;

  // Set once by NewApp; runs keep themselves alive, not the App.
  std::shared_ptr<SyncRuns> runs_;

  // Makes each change of the configuration one read-modify-write (SetConfig,
  // the paused state). Held for the fields only, never across a save, a
  // watcher's start or an event.
  std::mutex lifecycleMu_;
  // One stop-and-start of the background services at a time (startup's
  // second phase, SetConfig, QuitApp, shutdown). Held across a watcher's
  // start, but no call that only reads or pauses takes it.
  std::mutex restartMu_;
  std::atomic<bool> servicesEnded_{false};  // set by QuitApp and shutdown
  std::mutex saveMu_;                       // one write of config.json at a time
  std::atomic<bool> quitting_{false};

  // Makes the paused check and a run's start one step against a pause.
  std::mutex pauseMu_;
  bool heldWhilePaused_ = false;  // under pauseMu
  // Under pauseMu: the run Pause stopped, to start again on resume.
  std::optional<SyncRuns::Interrupted> interrupted_;
  // Under pauseMu: the resume's run, still to start: a full run, or the one
  // folder run Pause stopped.
  std::optional<SyncRuns::Interrupted> resumeRun_;

  std::mutex trayMu_;
  TrayStatus trayStatus_;  // the last status handed to the shell

  std::mutex closeMu_;
  uint64_t runsEnded_ = 0;     // under closeMu: end events so far
  bool quitAfterRun_ = false;  // under closeMu: the user chose to quit with the run

  // The collection names GetConfig answers with.
  CollectionNames names_;
  // Under servicesMu.
  std::chrono::nanoseconds testSchedulerMinute_{0};
  std::chrono::nanoseconds testWatcherQuiet_{0};
  size_t testWatchLimit_ = 0;
  std::chrono::milliseconds startupWait_;
};

}  // namespace kivrel::app
