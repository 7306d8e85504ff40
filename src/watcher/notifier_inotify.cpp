/*
 * Implements the notifier on Linux with one non-blocking inotify descriptor and an eventfd whose
 * only job is to interrupt poll. Add, Remove and RemoveAll keep paths_ (watch descriptor to
 * directory) under mu_. Next polls both descriptors, reads raw inotify records, and has
 * Backend::parse turn them, under mu_, into Events or overflow Errors queued in pending_;
 * takeQueued hands these out one per call. Close and stop requests write the eventfd so that a
 * blocked poll returns and Next checks its state again.
 */
#include "watcher/notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/os_error.h"

namespace kivrel::watcher {

namespace {

// IN_ONLYDIR makes adding a non-directory fail, and IN_EXCL_UNLINK stops events for children that
// were already unlinked from a watched directory.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM |
                           IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR | IN_EXCL_UNLINK;

// ENOSPC is mapped to kWatchLimitText so that IsWatchLimit matches it. Add also uses it for the
// testing limit.
Error errnoError(int err) {
  if (err == ENOSPC) return Error(std::string(Notifier::kWatchLimitText));
  return Error(ErrnoText(err));
}

// Several inotify bits can fold into one Op: IN_MOVED_TO and IN_CREATE both give Create. Bits with
// no mapping, such as IN_ISDIR, add nothing.
uint32_t opsOf(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= static_cast<uint32_t>(Op::Create);
  if (mask & IN_MODIFY) ops |= static_cast<uint32_t>(Op::Write);
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= static_cast<uint32_t>(Op::Remove);
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= static_cast<uint32_t>(Op::Rename);
  if (mask & IN_ATTRIB) ops |= static_cast<uint32_t>(Op::Chmod);
  return ops;
}

// Each write adds one to the eventfd counter, and one read in Next drains it, so several wakes
// collapse into a single wakeup.
void wake(int fd) {
  const uint64_t one = 1;
  // A full counter already wakes the reader, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

}  // namespace

const std::string_view Notifier::kWatchLimitText =
    "inotify watch limit reached (fs.inotify.max_user_watches)";
const std::string_view Notifier::kOverflowText = "inotify event queue overflow";

struct Notifier::Backend {
  Backend(int inotifyFd, int wakeEvent) : fd(inotifyFd), wakeFd(wakeEvent) {}
  ~Backend() {
    ::close(fd);
    ::close(wakeFd);
  }
  void parse(Notifier& n, const char* buf, size_t len);  // under n.mu_
  void wake() const { kivrel::watcher::wake(wakeFd); }

  const int fd;
  const int wakeFd;
};

Result<std::shared_ptr<Notifier>> Notifier::New() {
  // IN_NONBLOCK makes a read after poll report EAGAIN instead of blocking, and Next retries on it.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0 && errno == EMFILE)
    return Fail("failed to create inotify instance: too many instances (fs.inotify.max_user_instances)");
  if (fd < 0) return Fail(Error::Wrap("failed to create inotify instance", errnoError(errno)));
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return Fail(Error::Wrap("failed to create inotify instance", errnoError(err)));
  }
  return std::shared_ptr<Notifier>(new Notifier(std::make_unique<Backend>(fd, wakeFd)));
}

Notifier::Notifier(std::unique_ptr<Backend> backend) : sys_(std::move(backend)) {}

Notifier::~Notifier() = default;

void Notifier::wake() { sys_->wake(); }

Status Notifier::Add(const std::string& dir, const char* here) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("inotify instance already closed");
  // With limit_ 2 and two directories watched, a third Add fails with the system's watch-limit
  // error.
  if (limit_ != 0 && paths_.size() >= limit_) return Fail(errnoError(ENOSPC));
  // `here` is only used for the lookup, while paths_ stores `dir` for event names.
  const int wd = ::inotify_add_watch(sys_->fd, here ? here : dir.c_str(), kMask);
  if (wd < 0) return Fail(errnoError(errno));
  // The same directory reached by another path keeps one watch descriptor,
  // named by the latest path.
  paths_[wd] = dir;
  return {};
}

Status Notifier::Remove(const std::string& dir) {
  std::lock_guard lock(mu_);
  if (closed_) return Fail("inotify instance already closed");
  auto it = std::find_if(paths_.begin(), paths_.end(), [&](const auto& p) { return p.second == dir; });
  if (it == paths_.end()) return Failf("can't remove non-existent watch for: {}", dir);
  const int wd = it->first;
  // The entry is erased before inotify_rm_watch runs, so even if that call fails, parse drops
  // later records for this descriptor, including its IN_IGNORED.
  paths_.erase(it);
  if (::inotify_rm_watch(sys_->fd, wd) < 0) return Fail(errnoError(errno));
  return {};
}

void Notifier::RemoveAll() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  for (const auto& [wd, path] : paths_) ::inotify_rm_watch(sys_->fd, wd);
  paths_.clear();
}

// Each record is a fixed header followed by ev.len NUL-padded name bytes. The header is copied out
// with memcpy, and the loop stops once a full header no longer fits. For example, a 16-byte header
// with len 16 puts the next record 32 bytes further on.
void Notifier::Backend::parse(Notifier& n, const char* buf, size_t len) {
  size_t off = 0;
  while (off + sizeof(inotify_event) <= len) {
    inotify_event ev{};
    std::memcpy(&ev, buf + off, sizeof ev);
    const char* name = buf + off + sizeof(inotify_event);
    off += sizeof(inotify_event) + ev.len;

    // An overflow record carries no watch descriptor, so it is handled before the paths_ lookup.
    if (ev.mask & IN_Q_OVERFLOW) {
      n.pending_.emplace_back(Error(std::string(Notifier::kOverflowText)));
      continue;
    }
    auto it = n.paths_.find(ev.wd);
    if (it == n.paths_.end()) continue;  // a watch removed meanwhile
    if (ev.mask & IN_IGNORED) {          // the directory is gone or was removed
      n.paths_.erase(it);
      continue;
    }
    const uint32_t ops = opsOf(ev.mask);
    if (ops == 0) continue;
    Event out;
    out.Ops = ops;
    out.Name = it->second;
    // strnlen strips the padding: with "a.txt" and len 16, nameLen is 5 and Name becomes
    // "dir/a.txt". Events on the directory itself have no name and use its path alone.
    const size_t nameLen = ev.len ? ::strnlen(name, ev.len) : 0;
    if (nameLen > 0) {
      if (out.Name.empty() || out.Name.back() != '/') out.Name += '/';
      out.Name.append(name, nameLen);
    }
    n.pending_.emplace_back(std::move(out));
  }
}

Notification Notifier::Next(const std::stop_token& stop) {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    // Queued items are still returned after a stop request; stop only ends the stream once the
    // queue is empty.
    if (auto queued = takeQueued()) return std::move(*queued);
    if (stop.stop_requested()) return EndOfStream{};

    pollfd fds[2] = {{sys_->fd, POLLIN, 0}, {sys_->wakeFd, POLLIN, 0}};
    int rc;
    {
      // If stop was already requested, the callback runs at construction, so poll returns at once.
      std::stop_callback onStop(stop, [this] { sys_->wake(); });
      rc = ::poll(fds, 2, -1);
    }
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Error::Wrap("poll", errnoError(errno));
    }
    // The wake is handled first; inotify data stays readable and is picked up on the next pass.
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] auto n = ::read(sys_->wakeFd, &count, sizeof count);
      continue;  // re-check closed and stop
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(sys_->fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return Error::Wrap("read", errnoError(errno));
      }
      // Parsing runs under mu_ because Add and Remove change paths_ from other tasks.
      std::lock_guard lock(mu_);
      sys_->parse(*this, buf, static_cast<size_t>(n));
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      // Nothing more will come from this descriptor: report it once and end.
      std::lock_guard lock(mu_);
      // Setting closed_ makes later Next calls return EndOfStream and later Add calls fail.
      closed_ = true;
      return Error("inotify descriptor failed");
    }
  }
}

}  // namespace kivrel::watcher
