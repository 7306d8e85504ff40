/*
 * Core of the desktop application, between the shell (window, tray, notices, dialogs) and the
 * services: the shared configuration, the SQLite state store, the API client, the sync engine and
 * the watcher or scheduler triggers. startup loads the configuration, raises configReady_, opens
 * the store (storeSettled_), publishes a client and an engine when a server and key are set, and
 * starts the triggers. Page calls that arrive earlier wait on startupCv_. Run events from SyncRuns
 * pass through emit to the shell, the tray and notices, and count ended runs for the close flow.
 * SetConfig, the second startup phase, shutdown and QuitApp serialize on restartMu_, while pausing
 * and starting runs share pauseMu_.
 */
#include "app/app.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "api/address.h"
#include "api/client.h"
#include "api/errors.h"
#include "app/config_merge.h"
#include "app/connection_options.h"
#include "app/first_background.h"
#include "app/tray_status.h"
#include "common/detached_thread.h"
#include "common/directory_entries.h"
#include "common/path.h"
#include "config/config.h"
#include "config/shared_config.h"
#include "config_file/config_file.h"
#include "ignore/folder_rules.h"
#include "logger/logger.h"
#include "scheduler/scheduler.h"
#include "store/sqlite_store.h"
#include "store/state_store.h"
#include "sync/collection_move.h"
#include "sync/engine.h"
#include "sync/folder_move.h"
#include "sync/removal_preview.h"
#include "sync/run_plan.h"
#include "watcher/watcher.h"

namespace kivrel::app {

namespace cfg = kivrel::config;
namespace lg = kivrel::logger;
namespace st = kivrel::store;
namespace ap = kivrel::api;
namespace sy = kivrel::sync;
namespace sc = kivrel::scheduler;
namespace wa = kivrel::watcher;

using nlohmann::json;

namespace {

// The folder's last name, as the page names it; the whole path when it has none.
std::string folderDisplayName(std::string_view path) {
  // Trailing separators are skipped first. Example: "/home/a/Docs/" has its last non-separator at
  // the final 's', the previous '/' sits before "Docs", and "Docs" is returned. "/" has no
  // non-separator, so it comes back whole.
  const auto end = path.find_last_not_of("/\\");
  if (end == std::string_view::npos) return std::string(path);
  const auto slash = path.find_last_of("/\\", end);
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(path.substr(start, end + 1 - start));
}

// How long a call that arrived before startup waits for the configuration.
constexpr auto kStartupWait = std::chrono::seconds(30);
// The background ask for collection names gives up after this.
constexpr auto kNamesTimeout = std::chrono::seconds(5);

constexpr const char* kDialogTitle = "Select folder to sync";

// Truncates to whole seconds since the system clock's epoch.
int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

constexpr const char* kPausedMessage = "Syncing is paused";

// The error with its kind on top, so the page can word it without its text.
Error classified(Error error) {
  // The kind from ClassifyError replaces whatever kind the error carried before.
  auto kind = ap::ClassifyError(error).kind;
  error.SetKind(std::move(kind));
  return error;
}

// Only a log warning; the address is still used.
void warnIfInTheClear(lg::Logger& log, const std::string& serverURL) {
  if (ap::TravelsInTheClear(serverURL))
    log.Warnf("Not encrypted: the API key and your files travel in the clear ({})", serverURL);
}

}  // namespace

// App is made through a shared_ptr because later callbacks use weak_from_this. The runs callback
// holds only a weak pointer, so SyncRuns never keeps the App alive, and events that arrive after
// it is gone are dropped.
std::shared_ptr<App> NewApp() {
  auto app = std::shared_ptr<App>(new App());
  std::weak_ptr<App> weak = app;
  app->runs_ = SyncRuns::New([weak](std::string_view name, const json& payload) {
    if (auto self = weak.lock()) self->emit(name, payload);
  });
  return app;
}

// startupWait_ starts at kStartupWait; tests may shorten it.
App::App() : config_(std::make_shared<cfg::SharedConfig>()), startupWait_(kStartupWait) {}

App::~App() = default;

// --- Field snapshots ---------------------------------------------------------

std::shared_ptr<Shell> App::shellRef() const {
  // Each ref copies the pointer under servicesMu_ so the caller can use it without the lock.
  // Before startup, or while a service is missing, it is null.
  std::lock_guard lock(servicesMu_);
  return shell_;
}
Context App::appContext() const {
  std::lock_guard lock(servicesMu_);
  return ctx_;
}
std::shared_ptr<lg::Logger> App::loggerRef() const {
  std::lock_guard lock(servicesMu_);
  return logger_;
}
std::shared_ptr<st::StateStore> App::stateRef() const {
  std::lock_guard lock(servicesMu_);
  return state_;
}
std::shared_ptr<ap::Client> App::apiRef() const {
  std::lock_guard lock(servicesMu_);
  return api_;
}
std::shared_ptr<sy::Engine> App::engineRef() const {
  std::lock_guard lock(servicesMu_);
  return engine_;
}
// Read from SharedConfig itself, not under servicesMu_.
std::shared_ptr<const cfg::Config> App::configSnapshot() const { return config_->Get(); }

std::chrono::milliseconds App::startupWait() const {
  std::lock_guard lock(servicesMu_);
  return startupWait_;
}

// Waits until the store open has been tried, whether it succeeded or failed, or until the timeout.
// The result may be null either way.
std::shared_ptr<st::StateStore> App::settledState(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(servicesMu_);
  startupCv_.wait_for(lock, timeout, [this] { return storeSettled_; });
  return state_;
}

// True once startup has stored a configuration, which may be the defaults; false on timeout.
bool App::WaitForConfig(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(servicesMu_);
  return startupCv_.wait_for(lock, timeout, [this] { return configReady_; });
}

// One flag per service telling whether it exists right now, all read under the same lock.
App::Services App::CurrentServices() const {
  std::lock_guard lock(servicesMu_);
  return Services{state_ != nullptr, api_ != nullptr, engine_ != nullptr, fileWatcher_ != nullptr,
                  sched_ != nullptr};
}

// Zero leaves the real timing in place, since startBackgroundServices applies only positive
// values. The values take effect on the next start of the triggers.
void App::SetTriggerTimingForTesting(std::chrono::nanoseconds schedulerMinute,
                                     std::chrono::nanoseconds watcherQuiet) {
  std::lock_guard lock(servicesMu_);
  testSchedulerMinute_ = schedulerMinute;
  testWatcherQuiet_ = watcherQuiet;
}

void App::SetStartupWaitForTesting(std::chrono::milliseconds wait) {
  std::lock_guard lock(servicesMu_);
  startupWait_ = wait;
}

void App::SetWatchLimitForTesting(size_t n) {
  std::lock_guard lock(servicesMu_);
  testWatchLimit_ = n;
}

// The shell gets the event first and then its desktop follow-up. Ended runs are counted for all
// three end events even when there is no shell.
void App::emit(std::string_view name, const json& payload) {
  auto s = shellRef();
  if (s) {
    s->EmitEvent(name, payload);
    followOnDesktop(*s, name, payload);
  }
  if (name == "sync:complete" || name == "sync:error" || name == "sync:cancelled") noteRunEnded();
}

// A deletes-held notice needs no tray change and returns at once. Only progress, error, end and
// pause events touch the tray; any other event name returns.
void App::followOnDesktop(Shell& s, std::string_view name, const json& payload) {
  if (name == "sync:confirm-deletes") {
    s.Notify(Notice::DeletesHeld, folderDisplayName(payload.value("folder", std::string())),
             payload.value("count", int64_t{0}), 0);
    return;
  }
  const auto config = configSnapshot();
  const bool paused = config->Paused;
  TrayStatus tray;
  if (name == "sync:progress") {
    tray = SyncingStatus(payload);
  } else if (name == "sync:error") {
    tray.state = "error";
  } else if (name == "sync:complete" || name == "sync:cancelled" || name == "sync:paused") {
    tray.state = paused ? "paused" : "idle";
  } else {
    return;
  }
  // Progress events skip the store query; the problem count is looked up only for states other
  // than syncing.
  if (tray.state != "syncing") {
    auto problems = GetProblems();
    tray.problems = problems ? static_cast<int64_t>(problems->size()) : 0;
  }
  bool changed = false;
  {
    std::lock_guard lock(trayMu_);
    changed = tray != trayStatus_;
    trayStatus_ = tray;
  }
  if (changed) s.SetTrayStatus(tray);
  const auto text = [&](const char* key) {
    const auto it = payload.find(key);
    return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (name == "sync:error") {
    // A run that got some files through failed only for the others; one
    // that got none through (no server, a refused key) failed as a whole.
    const auto number = [&](const char* key) {
      const auto it = payload.find(key);
      return it != payload.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
    };
    const int64_t failed = number("failedFiles");
    const std::string reason = text("firstError");
    // Example: failedFiles 3 and processedFiles 10 with totalFiles 12 gives "3 of 12". With
    // totalFiles missing (0), std::max makes it "3 of 3". Otherwise a whole-run failure uses
    // firstError when files failed and it has text, else "error".
    if (failed > 0 && number("processedFiles") > 0) {
      s.Notify(Notice::FilesFailed, reason, failed, std::max(number("totalFiles"), failed));
    } else {
      s.Notify(Notice::SyncFailed, failed > 0 && !reason.empty() ? reason : text("error"), 0, 0);
    }
  } else if (name == "sync:complete" && config->NotifyOnSuccess) {
    s.Notify(Notice::SyncSucceeded, text("folder"), 0, 0);
  }
}

// runsEnded_ lets closeAnswered tell whether a run ended after the question was asked. A pending
// quit is taken only once through std::exchange. If no thread can be started, the quit runs inline
// instead.
void App::noteRunEnded() {
  bool quit = false;
  {
    std::lock_guard lock(closeMu_);
    ++runsEnded_;
    quit = std::exchange(quitAfterRun_, false);
  }
  if (!quit) return;
  // Not on the run's own thread, which is still ending.
  std::weak_ptr<App> weak = weak_from_this();
  auto started = StartDetachedThread([weak] {
    if (auto self = weak.lock()) self->QuitApp();
  });
  if (!started) QuitApp();
}

std::shared_ptr<sy::Engine> App::makeEngine(std::shared_ptr<ap::Client> client,
                                            std::shared_ptr<st::StateStore> store,
                                            std::shared_ptr<lg::Logger> log) {
  return sy::NewEngine(std::move(client), std::move(store), std::move(log));
}

std::shared_ptr<ap::Client> App::makeClient(const std::string& serverURL, const std::string& apiKey,
                                            const cfg::Config& settings, ap::ClientOptions options) {
  // Connection settings always come from `settings`, overriding whatever `options` carried.
  options.connection = ConnectionOf(settings);
  return ap::NewClient(serverURL, apiKey, options);
}

// The client is built outside the lock and always replaces api_. A new engine is made only when
// there is a store; without one, any earlier engine stays.
void App::publishServices(const cfg::Config& c, std::shared_ptr<st::StateStore> store) {
  auto client = makeClient(c.ServerURL, c.APIKey, c);
  std::shared_ptr<sy::Engine> eng;
  if (store) eng = makeEngine(client, std::move(store), loggerRef());
  std::lock_guard lock(servicesMu_);
  api_ = std::move(client);
  if (eng) engine_ = std::move(eng);
}

// --- Hooks -------------------------------------------------------------------

void App::startup(Context appCtx, std::shared_ptr<Shell> appShell) {
  auto log = lg::Logger::New(1000);
  {
    std::lock_guard lock(servicesMu_);
    ctx_ = std::move(appCtx);
    shell_ = std::move(appShell);
    logger_ = log;
  }
  log->Info("Application started");

  std::string keyWarning;
  // A failed load falls back to the defaults, and configReady_ is still raised so waiting calls go
  // on with those.
  auto loaded = cfg::Load(&keyWarning);
  cfg::Config record;
  if (loaded) {
    log->Info("Configuration loaded successfully");
    record = std::move(*loaded);
    if (!keyWarning.empty()) log->Warnf("Stored API key could not be read: {}", keyWarning);
    warnIfInTheClear(*log, record.ServerURL);
  } else {
    log->Warnf("Failed to load config: {}", loaded.error());
    record = cfg::DefaultConfig();
  }
  config_->Set(std::move(record));
  {
    std::lock_guard lock(servicesMu_);
    configReady_ = true;
  }
  startupCv_.notify_all();

  startupSecondPhase();
}

void App::startupSecondPhase() {
  std::lock_guard restart(restartMu_);
  auto log = loggerRef();
  // storeSettled_ is raised even when the open fails, so settledState stops waiting and returns
  // null.
  auto opened = st::NewSQLiteStore(log);
  {
    std::lock_guard lock(servicesMu_);
    if (opened) state_ = *opened;
    storeSettled_ = true;
  }
  startupCv_.notify_all();
  if (!opened) {
    log->Errorf("Failed to initialize state store: {}", opened.error());
    return;
  }
  log->Info("State store initialized");

  auto c = configSnapshot();
  // No client or engine exists until both the address and the key are set; startBackgroundServices
  // then returns early because there is no engine.
  if (!c->ServerURL.empty() && !c->APIKey.empty()) {
    publishServices(*c, *opened);
    log->Infof("Connected to server: {}", c->ServerURL);
  }
  // true: in watcher mode, folders are caught up for changes made while nothing watched them.
  startBackgroundServices(true);
}

void App::shutdown() {
  // servicesEnded_ is set under restartMu_, which the callers of startBackgroundServices also
  // hold, so no trigger starts after this.
  std::lock_guard restart(restartMu_);
  servicesEnded_ = true;
  stopBackgroundServices();
}

// Returning true keeps the window open because the close is handled here; false lets it close. A
// close after QuitApp, or before the configuration is loaded, always goes through.
bool App::beforeClose() {
  if (quitting_.load()) return false;
  {
    std::lock_guard lock(servicesMu_);
    if (!configReady_) return false;
  }
  auto s = shellRef();
  uint64_t ended = 0;
  {
    std::lock_guard lock(closeMu_);
    // Read before asking, so the answer can tell whether a run ended while the question was open.
    ended = runsEnded_;
  }
  // Closing must not drop a run the user may not know is going.
  if (s && runs_->Active()) {
    std::weak_ptr<App> weak = weak_from_this();
    s->AskHowToClose([weak, ended](CloseChoice choice) {
      if (auto self = weak.lock()) self->closeAnswered(choice, ended);
    });
    return true;
  }
  const std::string mode = configSnapshot()->SyncMode;
  if (mode == "watcher" || mode == "scheduled") {
    toBackground();
    return true;
  }
  return false;
}

void App::toBackground() {
  auto s = shellRef();
  if (!s) return;
  bool tell = false;
  // With no config directory, `tell` stays false.
  if (auto dir = cfg::GetConfigDir()) tell = FirstTimeInBackground(*dir);
  s->ToBackground(tell);
}

// KeepSyncing cancels any pending quit and goes to the background. QuitNow stops the run and hides
// the window; any other choice goes to the background and quits when the run ends.
void App::closeAnswered(CloseChoice choice, uint64_t endedBefore) {
  auto s = shellRef();
  if (choice == CloseChoice::KeepSyncing) {
    {
      std::lock_guard lock(closeMu_);
      quitAfterRun_ = false;
    }
    toBackground();
    return;
  }
  if (choice == CloseChoice::QuitNow) {
    // The run ends as a cancelled one: what it uploaded is recorded first.
    (void)runs_->Stop();
    if (s) s->HideWindow();
  } else if (s) {
    s->ToBackground(false);
  }
  bool ended = false;
  {
    // The check and the setting of quitAfterRun_ share closeMu_ with noteRunEnded's count, so a
    // run that ends at this moment is either seen here or quits through noteRunEnded.
    std::lock_guard lock(closeMu_);
    // The end event comes a moment before the run stops counting as active.
    ended = runsEnded_ != endedBefore || !runs_->Active();
    if (!ended) quitAfterRun_ = true;
  }
  if (ended) QuitApp();
}

void App::secondLaunch() { ShowWindow(); }

void App::QuitApp() {
  // Read by the before-close rule, so a close that follows the quit is let through.
  quitting_.store(true);
  {
    std::lock_guard restart(restartMu_);
    servicesEnded_ = true;
    stopBackgroundServices();
  }
  if (auto s = shellRef()) s->Quit();
}

void App::ShowWindow() {
  if (auto s = shellRef()) {
    s->ShowWindow();
    s->RestoreWindow();
  }
}

// --- Background services -----------------------------------------------------

void App::startBackgroundServices(bool catchUp) {
  // No engine means no server is configured, and then no triggers start. The test timings are
  // copied under the lock before use.
  if (servicesEnded_) return;
  auto eng = engineRef();
  if (!eng) return;
  auto log = loggerRef();
  auto c = configSnapshot();
  std::weak_ptr<App> weak = weak_from_this();
  std::chrono::nanoseconds minute{0}, quiet{0};
  size_t watchLimit = 0;
  {
    std::lock_guard lock(servicesMu_);
    minute = testSchedulerMinute_;
    quiet = testWatcherQuiet_;
    watchLimit = testWatchLimit_;
  }

  // A run counts as active from its start until its end event is out.
  auto active = [runs = runs_] { return runs->Active(); };
  if (c->SyncMode == "watcher") {
    auto w = wa::Watcher::New(active, config_, log, [weak](const std::string& folder) {
      if (auto self = weak.lock()) self->onWatcherTrigger(folder);
    });
    if (quiet.count() > 0) w->SetQuietPeriodForTesting(quiet);
    if (watchLimit > 0) w->SetWatchLimitForTesting(watchLimit);
    w->SetWatchLimitCallback([weak](const std::string& folder) {
      auto self = weak.lock();
      if (auto s = self ? self->shellRef() : nullptr) {
        s->Notify(Notice::WatchLimitReached, folder, 0, 0);
      }
    });
    {
      // Stored before Start so that a stop during startup can find it; it is removed again if
      // Start fails.
      std::lock_guard lock(servicesMu_);
      fileWatcher_ = w;
    }
    if (auto started = w->Start(appContext()); !started) {
      log->Errorf("Failed to start file watcher: {}", started.error());
      std::lock_guard lock(servicesMu_);
      fileWatcher_.reset();
    } else if (catchUp) {
      catchUpWatchedFolders();
    }
  } else if (c->SyncMode == "scheduled") {
    auto s = sc::Scheduler::New(active, log, [weak] {
      if (auto self = weak.lock()) self->onSchedulerTrigger();
    });
    if (minute.count() > 0) s->SetMinuteForTesting(minute);
    {
      std::lock_guard lock(servicesMu_);
      sched_ = s;
    }
    // The scheduler runs at the configured SyncInterval; its Start result is not checked.
    s->Start(appContext(), c->SyncInterval);
  }
}

void App::stopBackgroundServices() {
  std::shared_ptr<wa::Watcher> w;
  std::shared_ptr<sc::Scheduler> s;
  {
    // Both triggers are taken out under the lock and stopped after it is released.
    std::lock_guard lock(servicesMu_);
    w = std::move(fileWatcher_);
    fileWatcher_.reset();
    s = std::move(sched_);
    sched_.reset();
  }
  if (w) w->Stop();
  if (s) s->Stop();
}

bool App::holdTrigger(std::string_view what) {
  {
    // Paused is checked, and the hold recorded, under pauseMu_, which setPausedLocked also takes,
    // so a trigger held during a pause is always seen at resume.
    std::lock_guard lock(pauseMu_);
    if (!configSnapshot()->Paused) return false;
    heldWhilePaused_ = true;
  }
  if (auto log = loggerRef()) log->Infof("Syncing is paused; {} is held until it is resumed", what);
  return true;
}

void App::onWatcherTrigger(const std::string& folder) {
  if (holdTrigger(fmt::format("the change in {}", folder))) return;
  // The start result is dropped; a paused or busy start only means no run now.
  emit("sync:auto-triggered", {{"mode", "watcher"}, {"folder", folder}});
  (void)StartFolderSync(folder);
}

void App::catchUpWatchedFolders() {
  // Started as a full run, not per folder.
  if (holdTrigger("the catch-up sync of the watched folders")) return;
  if (auto log = loggerRef()) log->Info("Syncing what changed while the folders were not watched");
  if (auto started = StartSync(); !started) {
    if (auto log = loggerRef()) log->Warnf("Catch-up sync did not start: {}", started.error());
  }
}

void App::onSchedulerTrigger() {
  if (holdTrigger("the scheduled sync")) return;
  emit("sync:auto-triggered", {{"mode", "scheduled"}});
  (void)StartSync();
}

// --- Configuration -----------------------------------------------------------

Status App::SetConfig(const ConfigInput& input) {
  // Fails when the configuration is not ready within startupWait. Answers about removals or moves
  // are refused while a run is active, and a failed MergeConfig returns before anything has
  // changed.
  if (!WaitForConfig(startupWait())) return Fail("the application is still starting");
  std::lock_guard restart(restartMu_);
  std::shared_ptr<const cfg::Config> before;
  bool pauseChanged = false;
  {
    std::lock_guard life(lifecycleMu_);
    before = configSnapshot();
    // The answers are worked out against the records as they are now.
    if ((!input.ConfirmedRemovals.empty() || !input.MoveCopies.empty() || !input.MovedFolders.empty()) &&
        runs_->Active())
      return Fail("sync already in progress");
    KIVREL_TRY_ASSIGN(auto next, MergeConfig(*before, input));
    config_->Set(next);
    if (input.Paused) pauseChanged = setPausedLocked(*input.Paused);
  }
  // Order matters: the client and engine are republished, the triggers are stopped, the
  // configuration is saved, the answers are applied against the store, and only then do the
  // triggers start again.
  publishServices(*configSnapshot(), stateRef());
  // The triggers stop before the save, so a configuration that cannot be
  // saved leaves none running.
  stopBackgroundServices();
  const auto now = configSnapshot();
  if (now->ServerURL != before->ServerURL) {
    if (auto log = loggerRef()) warnIfInTheClear(*log, now->ServerURL);
  }
  // announcePaused does the save itself, so the configuration is written once; its failure returns
  // with the triggers still stopped.
  if (pauseChanged) {
    KIVREL_TRY(announcePaused(now->Paused));
  } else if (auto saved = saveConfig(); !saved) {
    return saved;
  }
  Status answered = applyAnswers(input, *before, *now);
  // The catch-up runs only when switching into watcher mode, not when watcher mode was already on.
  startBackgroundServices(now->SyncMode == "watcher" && before->SyncMode != "watcher");
  if (!answered)
    return FailWrap("settings saved, but the answer about server copies was not kept", answered.error());
  return {};
}

Status App::saveConfig() {
  // saveMu_ keeps two writes from overlapping; each writes the snapshot current at that moment.
  std::lock_guard lock(saveMu_);
  if (auto written = cfg::Save(*configSnapshot()); !written)
    return FailWrap("failed to save config", written.error());
  return {};
}

ConfigResponse App::GetConfig() {
  // Before startup the defaults answer, as if they had been loaded.
  (void)WaitForConfig(startupWait());
  auto c = configSnapshot();

  // Answered at once from the last known names; fresh ones follow as an event.
  const NameMap names = names_.Known(stateRef(), loggerRef());
  refreshNames();

  ConfigResponse out;
  out.ServerURL = c->ServerURL;
  // Only the presence of the key goes to the page, never the key itself.
  out.HasAPIKey = !c->APIKey.empty();
  for (const auto& f : cfg::OrEmpty(c->SyncFolders)) {
    SyncFolderInfo info;
    info.FolderPath = f.FolderPath;
    info.CollectionID = f.CollectionID;
    if (auto it = names.find(f.CollectionID); it != names.end()) info.CollectionName = it->second;
    info.FileTypes = cfg::OrEmpty(f.FileTypes);
    info.IgnorePatterns = f.IgnorePatterns;
    out.SyncFolders.push_back(std::move(info));
  }
  out.SyncMode = c->SyncMode;
  out.SyncInterval = c->SyncInterval;
  out.FileTypes = cfg::OrEmpty(c->FileTypes);
  out.IgnorePatterns = c->IgnorePatterns;
  out.UseDefaultIgnores = c->UseDefaultIgnores;
  out.SkipHidden = c->SkipHidden;
  out.MaxFileSizeMb = c->MaxFileSizeMb;
  out.Paused = c->Paused;
  out.NotifyOnSuccess = c->NotifyOnSuccess;
  out.ParallelUploads = c->ParallelUploads;
  out.CACertFile = c->CACertFile;
  out.TrustedCertSha256 = c->TrustedCertSha256;
  out.Proxy = c->Proxy;
  out.UploadLimitKBps = c->UploadLimitKBps;
  return out;
}

void App::refreshNames() {
  auto c = configSnapshot();
  // Nothing is asked before a client exists. The ask uses its own client, bounded by kNamesTimeout
  // for both connecting and the whole exchange.
  if (c->ServerURL.empty() || c->APIKey.empty() || !apiRef()) return;
  ap::ClientOptions options;
  options.timeout = kNamesTimeout;
  options.connectTimeout = kNamesTimeout;
  names_.Refresh(makeClient(c->ServerURL, c->APIKey, *c, options), appContext(), stateRef(), loggerRef(),
                 [sh = shellRef()](const NameMap& fresh) {
                   // The event carries an object that maps each collection id to its name.
                   json payload = json::object();
                   for (const auto& [id, name] : fresh) payload[id] = name;
                   if (sh) sh->EmitEvent("collections:updated", {{"names", std::move(payload)}});
                 });
}

Result<std::shared_ptr<ap::Client>> App::clientFor(const std::optional<std::string>& serverURL,
                                                   const std::optional<std::string>& apiKey,
                                                   const std::optional<std::string>& trustedCert) const {
  const auto c = configSnapshot();
  // A given address gets the default scheme added before it is compared with the stored one.
  const std::string url = serverURL ? ap::WithDefaultScheme(*serverURL) : c->ServerURL;
  // When a key is stored, a new address with no new key is refused, so the stored key never goes
  // to another server.
  if (!apiKey && url != c->ServerURL && !c->APIKey.empty())
    return Fail("the API key must be entered again for a new server address");
  const std::string key = apiKey.value_or(c->APIKey);
  if (url.empty() || key.empty()) return Fail("server URL and API key are required");
  // With nothing overridden, the running client is reused; a new one is built only when there is
  // none.
  if (!serverURL && !apiKey && !trustedCert) {
    if (auto current = apiRef()) return current;
  }
  cfg::Config settings = *c;
  if (trustedCert) {
    // A fingerprint that does not parse ends the call with that error.
    KIVREL_TRY_ASSIGN(settings.TrustedCertSha256, cfg::ParseFingerprint(*trustedCert));
  }
  return makeClient(url, key, settings);
}

Result<std::string> App::TestConnection(const std::optional<std::string>& serverURL,
                                        const std::optional<std::string>& apiKey,
                                        const std::optional<std::string>& trustedCert) {
  auto client = clientFor(serverURL, apiKey, trustedCert);
  if (!client) return Fail(classified(client.error()));
  // The address tried leads the text, so the page can show the scheme it got.
  if (auto reached = (*client)->TestConnection(appContext()); !reached)
    return Fail(classified(Error::Wrap((*client)->BaseURL(), reached.error())));
  // On success the page gets the base URL that was reached.
  return (*client)->BaseURL();
}

Result<ServerCertificate> App::GetServerCertificate(const std::optional<std::string>& serverURL) {
  const auto c = configSnapshot();
  const std::string url = serverURL ? ap::WithDefaultScheme(*serverURL) : c->ServerURL;
  if (url.empty()) return Fail("server URL is required");
  // No key: the probe sends nothing, and the address may be a new one.
  auto cert = makeClient(url, "", *c)->ReadServerCertificate(appContext());
  if (!cert) return Fail(classified(Error::Wrap(url, cert.error())));
  return std::move(*cert);
}

Result<std::string> App::SelectFolder() {
  auto s = shellRef();
  if (!s) return FailWrap("failed to open directory dialog", Error("no window yet"));
  auto path = s->OpenDirectoryDialog(kDialogTitle);
  if (!path) return FailWrap("failed to open directory dialog", path.error());
  return *path;
}

Result<std::vector<Collection>> App::ListCollections(const std::optional<std::string>& serverURL,
                                                     const std::optional<std::string>& apiKey,
                                                     const std::optional<std::string>& trustedCert) {
  auto client = clientFor(serverURL, apiKey, trustedCert);
  if (!client) return Fail(classified(client.error()));
  auto cols = (*client)->ListCollections(appContext());
  if (!cols) return Fail(classified(Error::Wrap("failed to list collections", cols.error())));
  return std::move(*cols);
}

Result<DirectoryListing> App::ListDirectories(const std::string& path) { return app::ListDirectories(path); }

FolderCheck App::CheckFolder(const std::string& path, const std::string& except) {
  (void)WaitForConfig(startupWait());
  // Waits for the configuration so the folder is checked against the configured folders, not an
  // empty list.
  return app::CheckFolder(path, cfg::OrEmpty(configSnapshot()->SyncFolders), except);
}

SyncStatusResponse App::GetSyncStatus() {
  SyncStatusResponse out;
  auto eng = engineRef();
  // Without an engine, every field keeps its default.
  if (!eng) return out;
  auto status = eng->GetStatus();
  out.IsSyncing = status.IsSyncing;
  if (status.LastSyncTime) out.LastSyncTime = unixSeconds(*status.LastSyncTime);
  out.LastError = status.LastError;
  out.FilesProcessed = status.FilesProcessed;
  out.FilesFailed = status.FilesFailed;
  return out;
}

std::vector<SyncedFileResponse> App::GetSyncedFiles() {
  std::vector<SyncedFileResponse> out;
  auto store = settledState(startupWait());
  if (!store) return out;
  auto c = configSnapshot();
  for (const auto& folder : cfg::OrEmpty(c->SyncFolders)) {
    // A collection that fails to list is logged and skipped, so the other folders still show.
    auto files = store->ListSyncedFiles(folder.CollectionID);
    if (!files) {
      if (auto log = loggerRef())
        log->Warnf("Failed to list synced files for collection {}: {}", folder.CollectionID, files.error());
      continue;
    }
    for (const auto& f : *files) {
      out.push_back({f.LocalPath, f.RemoteFileID, folder.CollectionID, f.Status, f.SyncedAt});
    }
  }
  return out;
}

Result<SyncedFilesPage> App::QuerySyncedFiles(const SyncedFilesQuery& query) {
  SyncedFilesPage out;
  auto store = settledState(startupWait());
  if (!store) return out;
  st::HistoryQuery q;
  // Collection ids are de-duplicated, so two folders in one collection give one entry.
  for (const auto& folder : cfg::OrEmpty(configSnapshot()->SyncFolders)) {
    if (std::ranges::find(q.Collections, folder.CollectionID) == q.Collections.end())
      q.Collections.push_back(folder.CollectionID);
  }
  q.Collection = query.Collection;
  q.Folder = query.Folder;
  q.Search = query.Query;
  q.Sort = query.Sort;
  q.Descending = query.Descending;
  q.Offset = query.Offset;
  q.Limit = query.Limit;
  KIVREL_TRY_ASSIGN(auto page, store->QuerySyncedFiles(q));
  out.Total = page.Total;
  out.Records.reserve(page.Records.size());
  for (auto& f : page.Records) {
    out.Records.push_back({std::move(f.LocalPath), std::move(f.RemoteFileID), std::move(f.CollectionID),
                           std::move(f.Status), f.SyncedAt});
  }
  return out;
}

Result<st::RecentChangesPage> App::GetRecentChanges(const st::RecentChangesQuery& query) {
  auto store = settledState(startupWait());
  if (!store) return st::RecentChangesPage{};
  return store->QueryRecentChanges(query);
}

namespace {

// Relative paths never match. The first configured folder that is the cleaned path, or an ancestor
// of it, wins.
std::optional<cfg::SyncFolder> FolderHolding(const cfg::Config& config, const std::string& path) {
  const std::string wanted = CleanPath(path);
  if (!IsAbsolutePath(wanted)) return std::nullopt;
  for (const auto& folder : cfg::OrEmpty(config.SyncFolders)) {
    if (IsSameOrBelow(wanted, CleanPath(folder.FolderPath))) return folder;
  }
  return std::nullopt;
}

}  // namespace

std::optional<cfg::SyncFolder> App::configuredFolderOf(const std::string& path) const {
  return FolderHolding(*configSnapshot(), path);
}

Status App::OpenFolder(const std::string& folderPath) {
  const auto match = configuredFolderOf(folderPath);
  if (!match) return Failf("not a configured folder: {}", folderPath);
  // A file, a link or what is gone shows the nearest directory above it.
  const std::string root = CleanPath(match->FolderPath);
  std::string target = CleanPath(folderPath);
  // Walks up until a directory is found, never going above the folder root. Example: root /d and
  // path /d/a/f.txt, where f.txt is a file, opens /d/a.
  while (target.size() > root.size()) {
    if (auto type = ProbePath(target); type && *type == PathType::Directory) break;
    auto parent = ParentPath(target);
    if (!parent) break;
    target = std::move(*parent);
  }
  // Reaching the root, or passing it, opens the configured path as written.
  if (target.size() <= root.size()) target = match->FolderPath;
  auto s = shellRef();
  if (!s) return FailWrap("failed to open folder", Error("no window yet"));
  if (auto opened = s->OpenFolder(target); !opened) return FailWrap("failed to open folder", opened.error());
  return {};
}

Status App::RetryFile(const std::string& path) {
  const auto match = configuredFolderOf(path);
  if (!match) return Failf("not in a configured folder: {}", path);
  // The whole folder containing the path is synced, not only that one file.
  return StartFolderSync(match->FolderPath);
}

bool App::IsDesktop() const {
  auto s = shellRef();
  return s && s->IsDesktop();
}

Status App::OpenConfigFolder() {
  auto dir = cfg::GetConfigDir();
  if (!dir) return FailWrap("failed to open folder", dir.error());
  auto s = shellRef();
  if (!s) return FailWrap("failed to open folder", Error("no window yet"));
  if (auto opened = s->OpenFolder(*dir); !opened) return FailWrap("failed to open folder", opened.error());
  return {};
}

std::optional<bool> App::GetStartAtLogin() {
  auto s = shellRef();
  if (!s) return std::nullopt;
  auto on = s->StartsAtLogin();
  // nullopt when there is no shell or the shell cannot tell.
  return on ? std::optional<bool>(*on) : std::nullopt;
}

Status App::SetStartAtLogin(bool on) {
  auto s = shellRef();
  if (!s) return Fail("no window yet");
  if (auto set = s->SetStartAtLogin(on); !set)
    return FailWrap("failed to change starting at login", set.error());
  if (auto log = loggerRef())
    log->Info(on ? "Vorminthal Kivrel will start when you log in"
                 : "Vorminthal Kivrel will no longer start at login");
  return {};
}

std::vector<LogEntry> App::GetLogs() {
  std::vector<LogEntry> out;
  auto log = loggerRef();
  if (!log) return out;
  for (auto& e : log->GetLogs()) out.push_back({e.Timestamp, std::move(e.Level), std::move(e.Message)});
  return out;
}

Status App::ClearLogs() {
  auto log = loggerRef();
  if (!log) return Fail("logger not initialized");
  log->Clear();
  log->Info("Logs cleared");
  return {};
}

// --- Sync control ------------------------------------------------------------

SyncRuns::Setup App::runSetup() const {
  SyncRuns::Setup setup;
  {
    std::lock_guard lock(servicesMu_);
    setup.engine = engine_;
    setup.logger = logger_;
    setup.parent = ctx_;
  }
  setup.config = configSnapshot();
  // Without a store, neither the store nor newestRecord is set.
  if (auto store = stateRef()) {
    setup.store = store;
    std::vector<std::string> collections;
    for (const auto& folder : cfg::OrEmpty(setup.config->SyncFolders))
      collections.push_back(folder.CollectionID);
    // Captures the store and the collection list as they are now. It returns SyncedAt of the first
    // record in the folder's query, or 0 when there is none or the query fails.
    setup.newestRecord = [store, collections](const std::string& folder) -> int64_t {
      st::HistoryQuery q;
      q.Collections = collections;
      q.Folder = folder;
      q.Limit = 1;
      auto page = store->QuerySyncedFiles(q);
      return page && !page->Records.empty() ? page->Records.front().SyncedAt : 0;
    };
  }
  return setup;
}

Status App::startUnlessPaused(const std::function<Status()>& start) {
  // The check and the start share pauseMu_ with setPausedLocked, so a pause lands either before
  // (the start is refused) or after (Interrupt sees the run).
  std::lock_guard lock(pauseMu_);
  if (configSnapshot()->Paused) return Fail(kPausedMessage);
  return start();
}

Status App::StartSync() {
  return startUnlessPaused([&] { return runs_->StartFull(runSetup()); });
}

Status App::StartFolderSync(const std::string& folderPath) {
  return startUnlessPaused([&] { return runs_->StartFolder(runSetup(), folderPath); });
}

// Returns false, changing nothing, when the state is already the one asked for.
bool App::setPausedLocked(bool paused) {
  std::lock_guard lock(pauseMu_);
  cfg::Config next = *configSnapshot();
  if (next.Paused == paused) return false;
  next.Paused = paused;
  config_->Set(next);
  const bool background = next.SyncMode == "watcher" || next.SyncMode == "scheduled";
  if (paused) {
    // The run cut short starts again on resume, in every mode.
    if (auto stopped = runs_->Interrupt()) interrupted_ = std::move(stopped);
  } else {
    // Watcher mode catches up on everything it did not watch while paused;
    // a held trigger or a full run cut short asks for every folder too.
    const bool everything = next.SyncMode == "watcher" || (heldWhilePaused_ && background) ||
                            (interrupted_ && !interrupted_->folder);
    if (everything) {
      resumeRun_ = SyncRuns::Interrupted{};
    } else {
      resumeRun_ = std::move(interrupted_);
    }
    interrupted_.reset();
    heldWhilePaused_ = false;
  }
  return true;
}

Status App::announcePaused(bool paused) {
  // The save comes first, but its failure is returned only after the event and any resume have
  // gone out.
  Status saved = saveConfig();
  if (auto log = loggerRef()) log->Info(paused ? "Syncing paused" : "Syncing resumed");
  emit("sync:paused", {{"paused", paused}});
  std::optional<SyncRuns::Interrupted> again;
  if (!paused) {
    std::lock_guard lock(pauseMu_);
    // std::exchange takes the resume run only once, even if announcePaused is called twice.
    again = std::exchange(resumeRun_, std::nullopt);
  }
  if (again) {
    // The run Pause stopped may still be giving its uploads their answers.
    constexpr std::chrono::seconds kRunEnds{15};
    if (runs_->Active()) (void)runs_->WaitIdle(kRunEnds);
    // The start happens whether or not the old run ended within kRunEnds; a refused start is only
    // logged.
    auto started = again->folder ? StartFolderSync(*again->folder) : StartSync();
    if (!started) {
      if (auto log = loggerRef()) log->Warnf("Catch-up sync did not start: {}", started.error());
    }
  }
  return saved;
}

Status App::PauseSync() {
  if (!WaitForConfig(startupWait())) return Fail("the application is still starting");
  {
    std::lock_guard life(lifecycleMu_);
    // Already paused: no save and no event.
    if (!setPausedLocked(true)) return {};
  }
  return announcePaused(true);
}

Status App::ResumeSync() {
  if (!WaitForConfig(startupWait())) return Fail("the application is still starting");
  {
    std::lock_guard life(lifecycleMu_);
    if (!setPausedLocked(false)) return {};
  }
  return announcePaused(false);
}

Result<sy::RemovalPreview> App::PreviewRemovals(const ConfigInput& input) {
  (void)WaitForConfig(startupWait());
  const auto current = configSnapshot();
  // Only the folders, the file types and the controls of the input are applied; nothing is saved
  // or published.
  cfg::Config proposed = *current;
  if (input.SyncFolders)
    proposed.SyncFolders = FoldersFromInput(*input.SyncFolders, cfg::OrEmpty(current->SyncFolders));
  if (input.FileTypes) proposed.FileTypes = *input.FileTypes;
  KIVREL_TRY(ApplyControls(input, proposed));
  auto store = settledState(startupWait());
  if (!store) return sy::RemovalPreview{};
  return sy::PreviewRemovals(*store, proposed);
}

Status App::applyAnswers(const ConfigInput& input, const cfg::Config& before, const cfg::Config& now) {
  // Nothing is done without an answer. The first failing step returns, and the steps done before
  // it stay done.
  if (input.ConfirmedRemovals.empty() && input.MoveCopies.empty() && input.MovedFolders.empty()) return {};
  auto store = stateRef();
  if (!store) return Fail("state store not available");
  const auto& old = cfg::OrEmpty(before.SyncFolders);
  const auto& current = cfg::OrEmpty(now.SyncFolders);
  const auto folderIn = [](const std::vector<cfg::SyncFolder>& list,
                           const std::string& path) -> const cfg::SyncFolder* {
    auto it = std::ranges::find(list, path, &cfg::SyncFolder::FolderPath);
    return it == list.end() ? nullptr : &*it;
  };
  // Where each folder was before: its old path when it was given a new one.
  std::map<std::string, const cfg::SyncFolder*> previous;
  // Each current folder maps to the old folder with the same path, or null when its path is new.
  for (const auto& folder : current) previous[folder.FolderPath] = folderIn(old, folder.FolderPath);
  // First, as the later answers act on the records at the new place.
  for (const auto& [to, answer] : input.MovedFolders) {
    const cfg::SyncFolder* was = folderIn(old, answer.From);
    const cfg::SyncFolder* folder = folderIn(current, to);
    // Only a real change of path: the old one gone, the new one new.
    if (folder == nullptr || was == nullptr || folderIn(current, answer.From) != nullptr ||
        folderIn(old, to) != nullptr)
      continue;
    KIVREL_TRY_ASSIGN(auto outcome, sy::MoveFolderRecords(*store, now, *folder, was->FolderPath,
                                                          was->CollectionID, answer.Moved));
    // The copies answer below then compares against the moved folder's old collection.
    previous[to] = was;
    if (auto log = loggerRef())
      log->Infof("{} moved to {}: {} records carried over, {} server copies left as they are",
                 was->FolderPath, to, outcome.Carried, outcome.Forgotten);
  }
  if (!input.ConfirmedRemovals.empty()) {
    KIVREL_TRY_ASSIGN(auto preview, sy::PreviewRemovals(*store, now));
    for (const auto& folder : preview.Folders) {
      auto yes = input.ConfirmedRemovals.find(folder.Folder);
      // Another set than the one shown is asked about when the run finds it.
      if (yes == input.ConfirmedRemovals.end() || yes->second != folder.Key) continue;
      KIVREL_TRY(sy::ReleaseAhead(*store, folder.Folder, folder.Key, folder.Count));
      if (auto log = loggerRef())
        log->Infof("Deleting {} server copies of {} on the next sync, as confirmed", folder.Count,
                   folder.Folder);
    }
  }
  // A copies answer counts only when the folder's collection changed. true starts moving the
  // server copies; false forgets them, leaving them in the old collection.
  for (const auto& folder : current) {
    auto answer = input.MoveCopies.find(folder.FolderPath);
    if (answer == input.MoveCopies.end()) continue;
    const cfg::SyncFolder* was = previous[folder.FolderPath];
    if (was == nullptr || was->CollectionID == folder.CollectionID) continue;
    if (answer->second) {
      KIVREL_TRY(sy::BeginMove(*store, folder.FolderPath, was->CollectionID));
    } else {
      KIVREL_TRY_ASSIGN(const int64_t left, sy::ForgetCopies(*store, folder.FolderPath, was->CollectionID));
      if (auto log = loggerRef())
        log->Infof("{} server copies of {} stay in collection {}", left, folder.FolderPath,
                   was->CollectionID);
    }
  }
  return {};
}

Status App::ConfirmDeletes(const std::string& folderPath, bool yes) {
  if (!WaitForConfig(startupWait())) return Fail("the application is still starting");
  // The folder is resolved by the rule its runs are planned by.
  std::vector<std::string> leftOut;
  // Fails for a folder that no run would plan for; leftOut is not used here.
  KIVREL_TRY(sy::PlanRun(configSnapshot(), &folderPath, leftOut));
  auto engine = engineRef();
  if (!engine) return Fail("sync engine not initialized");
  if (runs_->Active()) return Fail("sync already in progress");
  KIVREL_TRY(engine->ConfirmDeletes(folderPath, yes));
  // A no answer starts no run.
  if (!yes) return {};
  return StartFolderSync(folderPath);
}

Result<std::vector<sy::HeldDeletes>> App::GetHeldDeletes() {
  if (!WaitForConfig(startupWait())) return Fail("the application is still starting");
  auto engine = engineRef();
  if (!engine) return std::vector<sy::HeldDeletes>{};
  // Only usable folders are asked about.
  return engine->HeldDeletesOf(cfg::UsableFolders(cfg::OrEmpty(configSnapshot()->SyncFolders)));
}

Status App::StopSync() { return runs_->Stop(); }

Result<std::vector<Problem>> App::GetProblems() {
  auto store = stateRef();
  if (!store) return std::vector<Problem>{};
  KIVREL_TRY_ASSIGN(auto kept, store->ListProblems());
  // A folder taken out of the configuration takes its problems along.
  const auto config = configSnapshot();
  std::erase_if(kept,
                [&](const Problem& p) { return !p.Folder.empty() && !FolderHolding(*config, p.Folder); });
  return kept;
}

std::map<std::string, FolderRunState> App::GetFolderStates() { return runs_->FolderStates(); }

bool App::WaitForRuns(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!runs_->WaitIdle(timeout)) return false;
  // Both waits share one deadline: the names get what is left of it, clamped at zero.
  return names_.WaitIdle(std::max<std::chrono::steady_clock::duration>(
      deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
}

}  // namespace kivrel::app
