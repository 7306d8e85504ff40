// Windows backend of the notifier: one overlapped ReadDirectoryChangesW over
// the subtree of each directory added with no watched ancestor, all
// completing on one I/O completion port that Next waits on. A directory below
// one of those is only recorded: its handle would keep it (and so its
// parents) from being deleted while watched. The subtree read reports every
// entry below; only those whose directory was added come out, as per
// directory. Removing a directory cancels its read with CancelIoEx; its
// buffer lives until the cancelled read has completed.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include "common/path.h"
#include "common/wide.h"
#include "watcher/notifier.h"

namespace kivrel::watcher {

namespace {

// No attribute changes: the system reports them as it reports writes, and
// they must never start a sync.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_CREATION;
constexpr ULONG_PTR kWakeKey = 0;
constexpr DWORD kBufSize = 64 * 1024;  // the most a network share delivers at once

uint32_t opsOf(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return static_cast<uint32_t>(Op::Create);
    case FILE_ACTION_REMOVED:
      return static_cast<uint32_t>(Op::Remove);
    case FILE_ACTION_RENAMED_OLD_NAME:
      return static_cast<uint32_t>(Op::Rename);
    case FILE_ACTION_MODIFIED:
      return static_cast<uint32_t>(Op::Write);
    default:
      return 0;
  }
}

struct Watch {
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  std::unique_ptr<DWORD[]> buf = std::make_unique<DWORD[]>(kBufSize / sizeof(DWORD));
  bool removed = false;  // cancelled; dropped once its read completes

  bool read() {
    ov = OVERLAPPED{};
    return ReadDirectoryChangesW(dir, buf.get(), kBufSize, TRUE, kFilter, nullptr, &ov, nullptr) != 0;
  }
  void cancel() {
    if (dir == INVALID_HANDLE_VALUE) return;
    CancelIoEx(dir, &ov);
    CloseHandle(std::exchange(dir, INVALID_HANDLE_VALUE));
    removed = true;
  }
};

}  // namespace

const std::string_view Notifier::kWatchLimitText = "directory watch limit reached";
const std::string_view Notifier::kOverflowText = "change notification buffer overflow";

struct Notifier::Backend {
  explicit Backend(HANDLE p) : port(p) {}
  ~Backend() {
    size_t open = 0;
    for (auto& [id, w] : watches) {
      w->cancel();
      ++open;
    }
    // Every read must have completed before its buffer goes.
    while (open > 0) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* ov = nullptr;
      if (!GetQueuedCompletionStatus(port, &bytes, &key, &ov, 5000) && ov == nullptr) break;
      if (key != kWakeKey) --open;
    }
    CloseHandle(port);
  }
  void wake() const { PostQueuedCompletionStatus(port, 0, kWakeKey, nullptr); }
  // A completed read of watch `id`; under n.mu_.
  void completed(Notifier& n, int id, bool ok, DWORD err, DWORD bytes);
  // Forgets the directories at or below `dir` (gone, or no longer wanted);
  // ends the reads they hold. Under n.mu_.
  void forget(Notifier& n, const std::string& dir);
  // Whether a read over a subtree already covers `dir`. Under n.mu_.
  bool covered(const Notifier& n, const std::string& dir) const {
    for (const auto& [id, w] : watches) {
      if (!w->removed && IsSameOrBelow(dir, n.paths_.at(id))) return true;
    }
    return false;
  }

  const HANDLE port;
  std::unordered_map<int, std::unique_ptr<Watch>> watches;  // by id; under the notifier's mu_
  std::unordered_set<std::string> added;                    // PathKey of every added directory
  int nextId = 1;
};

Result<std::shared_ptr<Notifier>> Notifier::New() {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr)
    return Fail(Error::Wrap("failed to create change notifier", Error(SystemErrorText(GetLastError()))));
  return std::shared_ptr<Notifier>(new Notifier(std::make_unique<Backend>(port)));
}

Notifier::Notifier(std::unique_ptr<Backend> backend) : sys_(std::move(backend)) {}

Notifier::~Notifier() = default;

void Notifier::wake() { sys_->wake(); }

namespace {

// The system's texts for a missing path vary by language; this one is the
// program's own, as on every platform.
Error openError(DWORD err) {
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return Error("no such file or directory");
  if (err == ERROR_DIRECTORY) return Error("not a directory");
  return Error(SystemErrorText(err));
}

}  // namespace

Status Notifier::Add(const std::string& dir, const char* /*here: paths are not length-bound here*/) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("change notifier already closed");
  if (sys_->added.contains(PathKey(dir))) return {};
  if (limit_ != 0 && paths_.size() >= limit_) return Fail(std::string(kWatchLimitText));
  const std::wstring wide = Widen(dir);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return Fail(openError(GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(openError(ERROR_DIRECTORY));
  const int id = sys_->nextId++;
  if (!sys_->covered(*this, dir)) {
    auto w = std::make_unique<Watch>();
    w->dir =
        CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (w->dir == INVALID_HANDLE_VALUE) return Fail(openError(GetLastError()));
    if (CreateIoCompletionPort(w->dir, sys_->port, static_cast<ULONG_PTR>(id), 0) == nullptr || !w->read()) {
      const DWORD err = GetLastError();
      CloseHandle(w->dir);
      return Fail(openError(err));
    }
    sys_->watches[id] = std::move(w);
  }
  paths_[id] = dir;
  sys_->added.insert(PathKey(dir));
  return {};
}

void Notifier::Backend::forget(Notifier& n, const std::string& dir) {
  for (auto it = n.paths_.begin(); it != n.paths_.end();) {
    if (!IsSameOrBelow(it->second, dir)) {
      ++it;
      continue;
    }
    added.erase(PathKey(it->second));
    if (auto w = watches.find(it->first); w != watches.end()) w->second->cancel();
    it = n.paths_.erase(it);
  }
}

Status Notifier::Remove(const std::string& dir) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("change notifier already closed");
  if (!sys_->added.contains(PathKey(dir))) return Failf("can't remove non-existent watch for: {}", dir);
  // Only the directory itself: those below stay recorded, as on other systems.
  for (auto it = paths_.begin(); it != paths_.end(); ++it) {
    if (PathKey(it->second) != PathKey(dir)) continue;
    if (auto w = sys_->watches.find(it->first); w != sys_->watches.end()) w->second->cancel();
    paths_.erase(it);
    break;
  }
  sys_->added.erase(PathKey(dir));
  return {};
}

void Notifier::RemoveAll() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  for (auto& [id, w] : sys_->watches) w->cancel();
  paths_.clear();
  sys_->added.clear();
}

void Notifier::Backend::completed(Notifier& n, int id, bool ok, DWORD err, DWORD bytes) {
  auto wit = watches.find(id);
  if (wit == watches.end()) return;
  Watch& w = *wit->second;
  if (w.removed) {
    watches.erase(wit);
    return;
  }
  auto pit = n.paths_.find(id);
  if (!ok || pit == n.paths_.end()) {
    // The directory is gone (or can no longer be read): as inotify's
    // IN_DELETE_SELF, then its watch and those below end.
    if (pit != n.paths_.end()) {
      const std::string dir = pit->second;
      if (err != ERROR_OPERATION_ABORTED)
        n.pending_.emplace_back(Event{dir, static_cast<uint32_t>(Op::Remove)});
      forget(n, dir);
    }
    w.cancel();
    watches.erase(wit);
    return;
  }
  const std::string top = pit->second;
  if (bytes == 0) {
    n.pending_.emplace_back(Error(std::string(kOverflowText)));
  } else {
    const auto* base = reinterpret_cast<const char*>(w.buf.get());
    for (DWORD off = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
      if (const uint32_t ops = opsOf(info->Action); ops != 0) {
        std::string rel = Narrow(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        std::string name = top;
        if (name.empty() || (name.back() != '/' && name.back() != '\\')) name += '/';
        name += rel;
        const size_t slash = name.rfind('/');
        // Entries of directories that were never added (excluded ones) stay quiet.
        if (added.contains(PathKey(std::string_view(name).substr(0, slash)))) {
          if ((ops & (static_cast<uint32_t>(Op::Remove) | static_cast<uint32_t>(Op::Rename))) != 0 &&
              added.contains(PathKey(name))) {
            forget(n, name);  // a directory below: gone, as inotify drops its watch
          }
          n.pending_.emplace_back(Event{std::move(name), ops});
        }
      }
      if (info->NextEntryOffset == 0) break;
      off += info->NextEntryOffset;
    }
  }
  if (!w.read()) {
    n.pending_.emplace_back(Event{top, static_cast<uint32_t>(Op::Remove)});
    forget(n, top);
    watches.erase(wit);
  }
}

Notification Notifier::Next(const std::stop_token& stop) {
  for (;;) {
    if (auto queued = takeQueued()) return std::move(*queued);
    if (stop.stop_requested()) return EndOfStream{};
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = FALSE;
    {
      std::stop_callback onStop(stop, [this] { sys_->wake(); });
      ok = GetQueuedCompletionStatus(sys_->port, &bytes, &key, &ov, INFINITE);
    }
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (ov == nullptr) {
      if (key == kWakeKey && ok) continue;  // re-check closed and stop
      std::lock_guard lock(mu_);
      closed_ = true;
      return Error::Wrap("wait for changes", Error(SystemErrorText(err)));
    }
    std::lock_guard lock(mu_);
    sys_->completed(*this, static_cast<int>(key), ok != 0, err, bytes);
  }
}

}  // namespace kivrel::watcher
