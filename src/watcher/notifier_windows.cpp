// Windows backend of the notifier: one overlapped ReadDirectoryChangesW per
// directory (not recursive: the recursive flag misses changes on some file
// systems), all completing on one I/O completion port that Next waits on.
// Removing a directory cancels its read with CancelIoEx; its buffer lives
// until the cancelled read has completed.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "common/wide.h"
#include "watcher/notifier.h"

namespace kivrel::watcher {

namespace {

constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;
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
    return ReadDirectoryChangesW(dir, buf.get(), kBufSize, FALSE, kFilter, nullptr, &ov, nullptr) != 0;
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

  const HANDLE port;
  std::unordered_map<int, std::unique_ptr<Watch>> watches;  // under the notifier's mu_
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

Status Notifier::Add(const std::string& dir, const char* /*here: paths are not length-bound here*/) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("change notifier already closed");
  for (const auto& [id, path] : paths_) {
    if (path == dir) return {};
  }
  if (limit_ != 0 && paths_.size() >= limit_) return Fail(std::string(kWatchLimitText));
  auto w = std::make_unique<Watch>();
  w->dir = CreateFileW(Widen(dir).c_str(), FILE_LIST_DIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (w->dir == INVALID_HANDLE_VALUE) return Fail(SystemErrorText(GetLastError()));
  const int id = sys_->nextId++;
  if (CreateIoCompletionPort(w->dir, sys_->port, static_cast<ULONG_PTR>(id), 0) == nullptr || !w->read()) {
    const DWORD err = GetLastError();
    CloseHandle(w->dir);
    return Fail(SystemErrorText(err));
  }
  paths_[id] = dir;
  sys_->watches[id] = std::move(w);
  return {};
}

Status Notifier::Remove(const std::string& dir) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("change notifier already closed");
  auto it = std::find_if(paths_.begin(), paths_.end(), [&](const auto& p) { return p.second == dir; });
  if (it == paths_.end()) return Failf("can't remove non-existent watch for: {}", dir);
  sys_->watches.at(it->first)->cancel();
  paths_.erase(it);
  return {};
}

void Notifier::RemoveAll() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  for (const auto& [id, path] : paths_) sys_->watches.at(id)->cancel();
  paths_.clear();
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
  if (!ok) {
    // The directory is gone (or can no longer be read): as inotify's
    // IN_DELETE_SELF, then the watch ends.
    if (err != ERROR_OPERATION_ABORTED && pit != n.paths_.end()) {
      n.pending_.emplace_back(Event{pit->second, static_cast<uint32_t>(Op::Remove)});
    }
    if (pit != n.paths_.end()) n.paths_.erase(pit);
    w.cancel();
    watches.erase(wit);
    return;
  }
  if (pit == n.paths_.end()) return;
  const std::string& dir = pit->second;
  if (bytes == 0) {
    n.pending_.emplace_back(Error(std::string(kOverflowText)));
  } else {
    const auto* base = reinterpret_cast<const char*>(w.buf.get());
    for (DWORD off = 0;;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + off);
      if (const uint32_t ops = opsOf(info->Action); ops != 0) {
        Event ev;
        ev.Ops = ops;
        ev.Name = dir;
        if (ev.Name.empty() || (ev.Name.back() != '/' && ev.Name.back() != '\\')) ev.Name += '/';
        ev.Name += Narrow(std::wstring_view(info->FileName, info->FileNameLength / sizeof(wchar_t)));
        n.pending_.emplace_back(std::move(ev));
      }
      if (info->NextEntryOffset == 0) break;
      off += info->NextEntryOffset;
    }
  }
  if (!w.read()) {
    n.pending_.emplace_back(Event{dir, static_cast<uint32_t>(Op::Remove)});
    n.paths_.erase(pit);
    w.cancel();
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
