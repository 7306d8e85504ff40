#include "watcher/watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "config/shared_config.h"
#include "logger/logger.h"
#include "watcher/notifier.h"
#include "watcher/tree_walk.h"

namespace kivrel::watcher {

namespace {

bool isDirectory(const std::string& path, bool followLinks) {
  struct stat st;
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

// A directory that vanished or became unreadable between listing and
// registration is skipped like any unreadable entry: the rest of the tree is
// still watched.
bool skippable(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return true;
  return !S_ISDIR(st.st_mode) || ::access(dir.c_str(), R_OK) != 0;
}

}  // namespace

// One pending trigger; its task waits under `mu` until the deadline passes,
// is moved by a further change, or is stopped.
struct Watcher::Timer {
  std::chrono::steady_clock::time_point deadline;
  bool stopped = false;
  std::condition_variable cv;
};

Watcher::Watcher(std::shared_ptr<sync::Engine> engine_, std::shared_ptr<config::SharedConfig> cfg_,
                 std::shared_ptr<logger::Logger> log_, TriggerCallback callback_)
    : engine(std::move(engine_)),
      cfg(std::move(cfg_)),
      log(std::move(log_)),
      callback(std::move(callback_)) {}

std::shared_ptr<Watcher> Watcher::New(std::shared_ptr<sync::Engine> engine,
                                      std::shared_ptr<config::SharedConfig> cfg,
                                      std::shared_ptr<logger::Logger> log, TriggerCallback callback) {
  return std::make_shared<Watcher>(std::move(engine), std::move(cfg), std::move(log), std::move(callback));
}

void Watcher::SetQuietPeriodForTesting(std::chrono::nanoseconds quiet) {
  std::lock_guard lock(mu);
  quiet_ = std::max<std::chrono::nanoseconds>(quiet, std::chrono::nanoseconds(1));
}

std::vector<std::string> Watcher::PendingFolders() {
  std::lock_guard lock(mu);
  std::vector<std::string> out;
  for (const auto& [folder, timer] : timers) out.push_back(folder);
  return out;
}

void Watcher::SetWatchLimitForTesting(size_t n) {
  std::lock_guard lock(lifeMu_);
  watchLimit_ = n;
}

Status Watcher::addTree(Notifier& n, const std::string& root) {
  return WalkDirs(root, [&](const std::string& dir, const char* here, bool& descend) -> Status {
    if (auto st = n.Add(dir, here); !st) {
      if (dir == root || Notifier::IsWatchLimit(st.error()) || !skippable(dir)) return st;
      descend = false;
    }
    return {};
  });
}

Status Watcher::Start(const Context& ctx) {
  std::unique_lock life(lifeMu_);
  auto created = Notifier::New();
  if (!created) return std::unexpected(created.error());
  std::shared_ptr<Notifier> n = std::move(*created);
  if (watchLimit_ != 0) n->SetWatchLimitForTesting(watchLimit_);
  fsw = n;

  const auto snapshot = cfg ? cfg->Get() : nullptr;
  const size_t count = snapshot ? config::OrEmpty(snapshot->SyncFolders).size() : 0;
  if (snapshot) {
    for (const auto& folder : config::OrEmpty(snapshot->SyncFolders)) {
      if (auto st = addTree(*n, folder.FolderPath); !st) {
        if (log) log->Warnf("[watcher] failed to watch {}: {}", folder.FolderPath, st.error());
        if (Notifier::IsWatchLimit(st.error())) noteWatchLimit(folder.FolderPath);
      }
    }
  }

  Context loopCtx = ctx.Child();
  cancelFn = loopCtx;
  life.unlock();

  try {
    std::thread([self = shared_from_this(), loopCtx, n] { self->eventLoop(loopCtx, n); }).detach();
  } catch (const std::system_error& e) {
    loopCtx.Cancel();
    n->Close();
    std::lock_guard again(lifeMu_);
    fsw.reset();
    cancelFn.reset();
    return Failf("failed to start the event loop: {}", e.code().message());
  }
  if (log) log->Infof("[watcher] started watching {} folder(s)", count);
  return {};
}

void Watcher::eventLoop(Context ctx, std::shared_ptr<Notifier> n) {
  for (;;) {
    Notification item = n->Next(ctx.Token());
    if (std::holds_alternative<EndOfStream>(item)) return;
    if (auto* err = std::get_if<Error>(&item)) {
      if (log) log->Warnf("[watcher] inotify error: {}", *err);
      continue;
    }
    const Event& ev = std::get<Event>(item);
    if (ev.Has(Op::Create) && isDirectory(ev.Name, true)) {
      if (auto st = addTree(*n, ev.Name); !st) {
        if (Notifier::IsWatchLimit(st.error())) {
          // One explanation instead of a line per directory of a large copy.
          noteWatchLimit(rootFolder(ev.Name).empty() ? ev.Name : rootFolder(ev.Name));
        } else if (log) {
          log->Warnf("[watcher] could not add new dir {}: {}", ev.Name, st.error());
        }
      }
    }
    if (ev.Ops == static_cast<uint32_t>(Op::Chmod)) continue;
    if (std::string folder = rootFolder(ev.Name); !folder.empty()) debounce(folder);
  }
}

std::string Watcher::rootFolder(const std::string& path) const {
  const auto snapshot = cfg ? cfg->Get() : nullptr;
  if (!snapshot) return {};
  for (const auto& folder : config::OrEmpty(snapshot->SyncFolders)) {
    const std::string& f = folder.FolderPath;
    // The folder must end where a path component ends: /data/docs is not a
    // prefix of /data/docs2/x in this sense.
    if (f.empty() || !path.starts_with(f)) continue;
    if (path.size() == f.size() || f.back() == '/' || path[f.size()] == '/') return f;
  }
  return {};
}

void Watcher::debounce(const std::string& folder) {
  std::shared_ptr<Timer> created;
  {
    std::lock_guard lock(mu);
    if (stopped_) return;  // a change still in flight while Stop ran
    const auto deadline = std::chrono::steady_clock::now() + quiet_;
    if (auto it = timers.find(folder); it != timers.end()) {
      it->second->deadline = deadline;
      return;  // its task notices the later deadline when it wakes
    }
    created = std::make_shared<Timer>();
    created->deadline = deadline;
    timers.emplace(folder, created);
  }
  try {
    std::thread([self = shared_from_this(), folder, created] { self->fire(folder, created); }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mu);
      if (auto it = timers.find(folder); it != timers.end() && it->second == created) timers.erase(it);
    }
    if (log) log->Warnf("[watcher] could not schedule sync for {}: {}", folder, e.code().message());
  }
}

void Watcher::fire(const std::string& folder, const std::shared_ptr<Timer>& timer) {
  {
    std::unique_lock lock(mu);
    for (;;) {
      if (timer->stopped) return;
      const auto deadline = timer->deadline;
      if (std::chrono::steady_clock::now() >= deadline) break;
      timer->cv.wait_until(lock, deadline);
    }
    if (auto it = timers.find(folder); it != timers.end() && it->second == timer) timers.erase(it);
  }
  if (log) log->Infof("[watcher] triggering sync for {}", folder);
  if (callback) callback(folder);
}

void Watcher::Stop() {
  std::shared_ptr<Notifier> n;
  {
    std::lock_guard life(lifeMu_);
    if (cancelFn) {
      cancelFn->Cancel();
      cancelFn.reset();
    }
    n = std::move(fsw);
    fsw.reset();
  }
  if (n) n->Close();
  {
    std::lock_guard lock(mu);
    for (auto& [folder, timer] : timers) {
      timer->stopped = true;
      timer->cv.notify_all();
    }
    timers.clear();
    stopped_ = true;
  }
  if (log) log->Info("[watcher] stopped");
}

Status Watcher::UpdateFolders(const std::vector<config::SyncFolder>& folders) {
  std::shared_ptr<Notifier> n;
  {
    std::lock_guard life(lifeMu_);
    n = fsw;
  }
  if (!n) return {};
  n->RemoveAll();
  for (const auto& folder : folders) {
    if (auto st = addTree(*n, folder.FolderPath); !st) {
      if (log) log->Warnf("[watcher] failed to watch {}: {}", folder.FolderPath, st.error());
      if (Notifier::IsWatchLimit(st.error())) noteWatchLimit(folder.FolderPath);
    }
  }
  return {};
}

void Watcher::noteWatchLimit(const std::string& folder) {
  std::call_once(limitNoted_, [&] {
    if (!log) return;
    log->Warnf(
        "[watcher] the system's limit on watched directories is reached while watching {}: changes in the "
        "directories not watched go unnoticed. Raise fs.inotify.max_user_watches (for example "
        "\"sysctl fs.inotify.max_user_watches=524288\") and save the settings again",
        folder);
  });
}

}  // namespace kivrel::watcher
