/*
 * Watches each configured folder's directory tree through a Notifier and turns a burst of changes
 * into one trigger call per folder once the folder has been quiet for a while. Start registers
 * every tree on the caller's task, then runs eventLoop on a detached task. That loop registers new
 * directories, drops events the folder's ignore rules exclude, and hands the rest to debounce.
 * debounce keeps one Timer per folder in timers_ and starts a fire task, which waits for the
 * deadline and for any running sync before calling the trigger. A missing or removed folder gets a
 * lookForReturn task that polls with a growing delay; lifeMu_ guards the notifier and loop
 * context, mu_ the timers, gone folders, rule cache and stop flag.
 */
#include "watcher/watcher.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/detached_thread.h"
#include "common/path.h"
#include "config/shared_config.h"
#include "ignore/folder_rules.h"
#include "logger/logger.h"
#include "walk/tree_walk.h"
#include "watcher/notifier.h"
#include "watcher/registration_walk.h"

namespace kivrel::watcher {

namespace {

// followLinks false is used for paths inside a tree, so a link to a directory counts as no
// directory there; folder roots are checked with true.
bool isDirectory(const std::string& path, bool followLinks) { return walk::IsDirectory(path, followLinks); }

// A directory that vanished or became unreadable between listing and
// registration is skipped like any unreadable entry: the rest of the tree is
// still watched.
bool skippable(const std::string& dir) { return !walk::IsReadableDirectory(dir); }

// How often a trigger that waits for the end of a run looks again.
constexpr std::chrono::milliseconds kRunPoll{200};
// Names listed in one warning about unreadable directories.
constexpr size_t kMaxNamesListed = 10;

}  // namespace

// One pending trigger; its task waits under `mu` until the deadline passes,
// is moved by a further change, or is stopped.
struct Watcher::Timer {
  // Moved later by debounce under mu_ without a notify; fire rechecks it each time its wait ends.
  std::chrono::steady_clock::time_point deadline;
  // Set by Stop under mu_; fire returns without triggering once it sees it, even after a wait.
  bool stopped = false;
  // Waited on with mu_ held; Stop notifies it so a waiting fire task ends at once.
  std::condition_variable cv;
};

// A null logger is replaced here, so log_ is never null and is called everywhere without a check.
Watcher::Watcher(SyncingProbe syncing, std::shared_ptr<config::SharedConfig> cfg,
                 std::shared_ptr<logger::Logger> log, TriggerCallback callback)
    : syncing_(std::move(syncing)),
      config_(std::move(cfg)),
      log_(log ? std::move(log) : logger::Logger::Null()),
      trigger_(std::move(callback)) {}

// The Watcher must be owned by a shared_ptr: Start, awaitReturn and debounce capture
// shared_from_this() so their detached tasks keep it alive.
std::shared_ptr<Watcher> Watcher::New(SyncingProbe syncing, std::shared_ptr<config::SharedConfig> cfg,
                                      std::shared_ptr<logger::Logger> log, TriggerCallback callback) {
  return std::make_shared<Watcher>(std::move(syncing), std::move(cfg), std::move(log), std::move(callback));
}

void Watcher::SetQuietPeriodForTesting(std::chrono::nanoseconds quiet) {
  std::lock_guard lock(mu_);
  // Values of zero or below become one nanosecond, e.g. 0ns gives 1ns.
  quiet_ = std::max<std::chrono::nanoseconds>(quiet, std::chrono::nanoseconds(1));
}

// Keys are copied under mu_, so the list is in the map's byte order of folder paths.
std::vector<std::string> Watcher::PendingFolders() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(timers_.size());
  for (const auto& [folder, timer] : timers_) out.push_back(folder);
  return out;
}

void Watcher::SetWatchLimitForTesting(size_t n) {
  std::lock_guard lock(lifeMu_);
  watchLimit_ = n;
}

void Watcher::InjectOverflowForTesting() {
  std::lock_guard lock(lifeMu_);
  if (notifier_) notifier_->InjectOverflowForTesting();
}

void Watcher::SetWatchLimitCallback(std::function<void(const std::string& folder)> callback) {
  std::lock_guard lock(limitMu_);
  onWatchLimit_ = std::move(callback);
}

// A fresh config snapshot is read on every call, so folder changes are seen at once; a null config
// or snapshot yields an empty list.
std::vector<std::string> Watcher::configuredFolders() const {
  std::vector<std::string> out;
  if (const auto snapshot = config_ ? config_->Get() : nullptr) {
    for (const auto& folder : config::OrEmpty(snapshot->SyncFolders)) out.push_back(folder.FolderPath);
  }
  return out;
}

// The cache is checked under mu_, the rules are built without it, and try_emplace then keeps
// whichever entry landed first, so racing callers get the same object. A folder absent from the
// config gets empty rules, which are cached too.
std::shared_ptr<const ignore::IgnoreRules> Watcher::rulesFor(const std::string& folder) {
  {
    std::lock_guard lock(mu_);
    if (auto it = rules_.find(folder); it != rules_.end()) return it->second;
  }
  auto rules = std::make_shared<ignore::IgnoreRules>();
  if (const auto snapshot = config_ ? config_->Get() : nullptr) {
    for (const auto& f : config::OrEmpty(snapshot->SyncFolders)) {
      if (f.FolderPath != folder) continue;
      *rules = ignore::FolderIgnoreRules(*snapshot, f);
      // Changes are still noticed: the run they start stops at the same refusal.
      if (rules->Refusal()) log_->Warnf("[watcher] {}: {}", folder, *rules->Refusal());
    }
  }
  std::lock_guard lock(mu_);
  return rules_.try_emplace(folder, std::move(rules)).first->second;
}

// A path outside the folder is never ignored. A directory is ignored when the rules exclude it
// either as a directory or as a file.
bool Watcher::ignored(const std::string& folder, const std::string& path, bool isDirectory) {
  const auto relative = RelativeTo(folder, path);
  if (!relative) return false;
  const auto rules = rulesFor(folder);
  if (rules->Empty()) return false;
  return isDirectory ? rules->Excludes(*relative, true) || rules->ExcludesFile(*relative)
                     : rules->ExcludesFile(*relative);
}

// Walks `root` and registers each directory it reaches. A failure on the root, a watch-limit
// error, or a failure on a directory that is still readable ends the walk and is returned. Any
// other failure marks the directory unreadable and skips its subtree.
Status Watcher::addTree(Notifier& n, const std::string& root, const std::string& folder) {
  std::vector<std::string> unreadable;
  Status walked = WalkDirs(
      root,
      [&](const std::string& dir, const char* here, bool& descend) -> Status {
        // An excluded subtree is never registered.
        if (!folder.empty() && ignored(folder, dir, true)) {
          // The excluded directory and everything below it stay unregistered; the walk goes on
          // with its siblings.
          descend = false;
          return {};
        }
        if (auto st = n.Add(dir, here); !st) {
          if (dir == root || Notifier::IsWatchLimit(st.error()) || !skippable(dir)) return st;
          // Only a path that is still a real directory (links not followed) is reported; one that
          // vanished is skipped silently.
          if (isDirectory(dir, false)) unreadable.push_back(dir);
          descend = false;
        }
        return {};
      },
      &unreadable);
  // At most kMaxNamesListed names are logged: with 13 unreadable directories, ten names are
  // printed, followed by " and 3 more".
  if (!unreadable.empty()) {
    std::string names;
    for (size_t i = 0; i < unreadable.size() && i < kMaxNamesListed; ++i) {
      names += (i == 0 ? "" : ", ") + unreadable[i];
    }
    if (unreadable.size() > kMaxNamesListed)
      names += fmt::format(" and {} more", unreadable.size() - kMaxNamesListed);
    log_->Warnf("[watcher] cannot read {} directories in {}, changes there go unnoticed: {}",
                unreadable.size(), folder, names);
  }
  return walked;
}

// Any failure other than the watch limit is only logged; the directories registered before it stay
// watched.
void Watcher::watchFolder(Notifier& n, const std::string& folder) {
  if (!isDirectory(folder, true)) {
    log_->Infof("[watcher] {} is not there; watching for it to appear", folder);
    awaitReturn(folder);
    return;
  }
  if (auto st = addTree(n, folder, folder); !st) {
    log_->Warnf("[watcher] failed to watch {}: {}", folder, st.error());
    if (Notifier::IsWatchLimit(st.error())) noteWatchLimit(folder);
  }
}

// The notifier is created and published under lifeMu_. The lock is released before registration,
// which can be long and can call the watch-limit callback.
Status Watcher::Start(const Context& ctx) {
  std::unique_lock life(lifeMu_);
  auto created = Notifier::New();
  if (!created) return std::unexpected(created.error());
  std::shared_ptr<Notifier> n = std::move(*created);
  // Zero means no test limit, so the notifier keeps its own behaviour.
  if (watchLimit_ != 0) n->SetWatchLimitForTesting(watchLimit_);
  notifier_ = n;
  Context loopCtx = ctx.Child();
  loopCtx_ = loopCtx;
  life.unlock();

  // Registration walks every directory and may call the watch-limit
  // callback: outside the lock, as UpdateFolders does it. A Stop meanwhile
  // closes the notifier and cancels the loop before it starts.
  const auto folders = configuredFolders();
  for (const auto& folder : folders) watchFolder(*n, folder);

  // The task holds both the Watcher and the notifier, so neither is freed while the loop runs. If
  // the task cannot start, the context is cancelled, the notifier closed and both fields cleared.
  if (auto started =
          StartDetachedThread([self = shared_from_this(), loopCtx, n] { self->eventLoop(loopCtx, n); });
      !started) {
    loopCtx.Cancel();
    n->Close();
    std::lock_guard again(lifeMu_);
    notifier_.reset();
    loopCtx_.reset();
    return FailWrap("failed to start the event loop", started.error());
  }
  log_->Infof("[watcher] started watching {} folder(s)", folders.size());
  return {};
}

// Runs until Next returns EndOfStream; Next waits on the context's token. Each event either
// registers new directories, refreshes the ignore rules, handles a removed folder root, or reaches
// debounce.
void Watcher::eventLoop(const Context& ctx, const std::shared_ptr<Notifier>& n) {
  for (;;) {
    Notification item = n->Next(ctx.Token());
    if (std::holds_alternative<EndOfStream>(item)) return;
    if (auto* err = std::get_if<Error>(&item)) {
      log_->Warnf("[watcher] inotify error: {}", *err);
      if (Notifier::IsOverflow(*err)) {
        // Changes were lost: any folder may have changed.
        for (const auto& folder : configuredFolders()) debounce(folder);
      }
      continue;
    }
    const Event& ev = std::get<Event>(item);
    // Links created inside a tree are not followed.
    if (ev.Has(Op::Create) && isDirectory(ev.Name, false)) {
      // The whole new subtree is walked, not just the directory itself; a watch-limit error is
      // reported once through noteWatchLimit, naming the folder, or the path itself when it lies
      // in no folder.
      if (auto st = addTree(*n, ev.Name, rootFolder(ev.Name)); !st) {
        if (Notifier::IsWatchLimit(st.error())) {
          // One explanation instead of a line per directory of a large copy.
          noteWatchLimit(rootFolder(ev.Name).empty() ? ev.Name : rootFolder(ev.Name));
        } else {
          log_->Warnf("[watcher] could not add new dir {}: {}", ev.Name, st.error());
        }
      }
    }
    // Only an event whose sole op is Chmod is dropped; Chmod combined with Write, for instance,
    // passes.
    if (ev.Ops == static_cast<uint32_t>(Op::Chmod)) continue;
    const std::string folder = rootFolder(ev.Name);
    if (folder.empty()) continue;
    // Only the ignore file at the folder's top matches, since the whole relative path must equal
    // its name. The rule cache is dropped and the tree walked again, and the event still falls
    // through to debounce.
    if (const auto relative = RelativeTo(folder, ev.Name); relative && *relative == ignore::kIgnoreFileName) {
      // New rules: read them again and register what they no longer exclude.
      {
        std::lock_guard lock(mu_);
        rules_.erase(folder);
      }
      if (isDirectory(folder, true)) (void)addTree(*n, folder, folder);
    } else if (ignored(folder, ev.Name, isDirectory(ev.Name, false))) {
      continue;  // a lock or temporary file of an open document, say
    }
    // The folder root itself was removed or renamed away: its watch is dropped and no trigger is
    // set, since lookForReturn triggers when it comes back.
    if (ev.Name == folder && (ev.Has(Op::Remove) || ev.Has(Op::Rename)) && !isDirectory(folder, true)) {
      (void)n->Remove(folder);
      log_->Warnf("[watcher] {} is gone; watching for it to return", folder);
      awaitReturn(folder);
      continue;
    }
    debounce(folder);
  }
}

// Inserting into gone_ keeps at most one looking task per folder, and none start after Stop. If
// the task cannot start, the entry is removed so a later call can try again.
void Watcher::awaitReturn(const std::string& folder) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || !gone_.insert(folder).second) return;
  }
  if (auto started =
          StartDetachedThread([self = shared_from_this(), folder] { self->lookForReturn(folder); });
      !started) {
    std::lock_guard lock(mu_);
    gone_.erase(folder);
    log_->Warnf("[watcher] cannot look for {}: {}", folder, started.error());
  }
}

// The wait grows 0.5s, 1s, 2s, 4s, 8s, 16s and then stays at 30s. It ends early when Stop sets
// stopped_ or the folder leaves gone_. The task gives up when the folder is no longer configured
// or the notifier is gone. A failed registration retries after the next wait.
void Watcher::lookForReturn(const std::string& folder) {
  auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(kReturnRetryFirst);
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (stopCv_.wait_for(lock, delay, [&] { return stopped_ || !gone_.contains(folder); })) return;
    }
    delay = std::min<std::chrono::nanoseconds>(delay * 2, kReturnRetryMax);
    const auto folders = configuredFolders();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) break;  // no longer wanted
    if (!isDirectory(folder, true)) continue;
    std::shared_ptr<Notifier> n;
    {
      std::lock_guard life(lifeMu_);
      n = notifier_;
    }
    if (!n) break;
    if (auto st = addTree(*n, folder, folder); !st) {
      log_->Warnf("[watcher] failed to watch {}: {}", folder, st.error());
      continue;
    }
    {
      std::lock_guard lock(mu_);
      gone_.erase(folder);
    }
    log_->Infof("[watcher] {} is back; watching it again", folder);
    debounce(folder);  // what it holds now may differ from what was synced
    return;
  }
  // Erasing the entry lets a later awaitReturn start a new task for this folder.
  std::lock_guard lock(mu_);
  gone_.erase(folder);
}

// Folders are tried in config order, so with nested folders the one listed first wins; "" when
// none contains the path.
std::string Watcher::rootFolder(const std::string& path) const {
  for (const auto& f : configuredFolders()) {
    // The folder must end where a path component ends: /data/docs is not a
    // prefix of /data/docs2/x in this sense.
    if (IsSameOrBelow(path, f)) return f;
  }
  return {};
}

// A further change only moves the deadline; fire notices it when its current wait ends. With a 3s
// quiet period and changes at t=0 and t=2, fire wakes at 3, sees 5, waits again and triggers at 5.
void Watcher::debounce(const std::string& folder) {
  std::shared_ptr<Timer> created;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // a change still in flight while Stop ran
    const auto deadline = std::chrono::steady_clock::now() + quiet_;
    if (auto it = timers_.find(folder); it != timers_.end()) {
      it->second->deadline = deadline;
      return;  // its task notices the later deadline when it wakes
    }
    created = std::make_shared<Timer>();
    created->deadline = deadline;
    timers_.emplace(folder, created);
  }
  if (auto started =
          StartDetachedThread([self = shared_from_this(), folder, created] { self->fire(folder, created); });
      !started) {
    {
      std::lock_guard lock(mu_);
      // The entry is erased only if the map still holds this Timer and not a newer one.
      if (auto it = timers_.find(folder); it != timers_.end() && it->second == created) timers_.erase(it);
    }
    log_->Warnf("[watcher] could not schedule sync for {}: {}", folder, started.error());
  }
}

// The probe is asked with mu_ released because it is outside code. While a run is active the task
// polls every min(quiet_, 200ms); once the run ends, a full quiet period starts again. If a run
// lasts until t=10 with a 3s quiet period, the trigger falls at about t=13.
void Watcher::fire(const std::string& folder, const std::shared_ptr<Timer>& timer) {
  {
    std::unique_lock lock(mu_);
    bool waitedForRun = false;
    for (;;) {
      if (timer->stopped) return;
      if (std::chrono::steady_clock::now() < timer->deadline) {
        timer->cv.wait_until(lock, timer->deadline);
        continue;
      }
      // A run in progress would refuse the trigger: the folder waits for its
      // end, then for one more quiet period.
      lock.unlock();
      const bool busy = syncing();
      lock.lock();
      if (timer->stopped) return;
      if (busy) {
        if (!waitedForRun) log_->Infof("[watcher] a sync is running; {} is synced after it", folder);
        waitedForRun = true;
        timer->cv.wait_for(lock, std::min<std::chrono::nanoseconds>(quiet_, kRunPoll));
        continue;
      }
      if (waitedForRun) {
        waitedForRun = false;
        timer->deadline = std::chrono::steady_clock::now() + quiet_;
        continue;
      }
      break;
    }
    // Once the entry is gone, a change arriving while the trigger runs creates a new Timer and so
    // a new trigger.
    if (auto it = timers_.find(folder); it != timers_.end() && it->second == timer) timers_.erase(it);
  }
  log_->Infof("[watcher] triggering sync for {}", folder);
  // Called with no lock held, so the callback may call back into the Watcher.
  if (trigger_) trigger_(folder);
}

// Cancelling the loop and closing the notifier ends eventLoop. Marking and waking every Timer ends
// pending fire tasks without a trigger. stopped_ makes later debounce and awaitReturn calls do
// nothing, and stopCv_ wakes the lookForReturn tasks.
void Watcher::Stop() {
  std::shared_ptr<Notifier> n;
  {
    std::lock_guard life(lifeMu_);
    if (loopCtx_) {
      loopCtx_->Cancel();
      loopCtx_.reset();
    }
    n = std::move(notifier_);
    notifier_.reset();
  }
  if (n) n->Close();
  {
    std::lock_guard lock(mu_);
    for (auto& [folder, timer] : timers_) {
      timer->stopped = true;
      timer->cv.notify_all();
    }
    timers_.clear();
    stopped_ = true;
  }
  stopCv_.notify_all();
  log_->Info("[watcher] stopped");
}

// Does nothing before Start or after Stop. Otherwise it drops every watch and the rule cache and
// registers the given folders. Pending timers and looking tasks are kept, and rootFolder and
// lookForReturn still read the shared config, not this list.
Status Watcher::UpdateFolders(const std::vector<config::SyncFolder>& folders) {
  std::shared_ptr<Notifier> n;
  {
    std::lock_guard life(lifeMu_);
    n = notifier_;
  }
  if (!n) return {};
  n->RemoveAll();
  {
    std::lock_guard lock(mu_);
    rules_.clear();
  }
  for (const auto& folder : folders) watchFolder(*n, folder.FolderPath);
  return {};
}

void Watcher::noteWatchLimit(const std::string& folder) {
  // The warning and callback happen at most once in the Watcher's life, whatever folder hits the
  // limit. The callback is copied under limitMu_ and called outside it.
  std::call_once(limitNoted_, [&] {
    log_->Warnf(
        "[watcher] the system's limit on watched directories is reached while watching {}: changes in the "
        "directories not watched go unnoticed. Raise fs.inotify.max_user_watches (for example "
        "\"sysctl fs.inotify.max_user_watches=524288\") and save the settings again",
        folder);
    std::function<void(const std::string&)> callback;
    {
      std::lock_guard lock(limitMu_);
      callback = onWatchLimit_;
    }
    if (callback) callback(folder);
  });
}

}  // namespace kivrel::watcher
