// What the notifier's backends share; notifier_inotify.cpp and
// notifier_windows.cpp define Notifier::Backend and the rest.
#include "watcher/notifier.h"

namespace kivrel::watcher {

// closed_ is set under the lock and wake runs outside it, so that a Next blocked in its wait
// returns, finds closed_ in takeQueued and yields EndOfStream. A second call returns early.
void Notifier::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
  }
  wake();
}

// Errors are matched by the text of their root cause, which each backend sets to its own
// kWatchLimitText.
bool Notifier::IsWatchLimit(const Error& err) { return err.Root().message() == kWatchLimitText; }

bool Notifier::IsOverflow(const Error& err) { return err.Root().message() == kOverflowText; }

void Notifier::SetWatchLimitForTesting(size_t n) {
  std::lock_guard lock(mu_);
  limit_ = n;
}

void Notifier::InjectOverflowForTesting() {
  {
    std::lock_guard lock(mu_);
    pending_.emplace_back(Error(std::string(kOverflowText)));
  }
  wake();
}

// The closed check comes first, so closing wins over items still queued. Once next_ reaches the
// end, for example after three items, the vector is cleared and next_ is reset so that pending_
// does not keep growing.
std::optional<Notification> Notifier::takeQueued() {
  std::lock_guard lock(mu_);
  if (closed_) return EndOfStream{};
  if (next_ < pending_.size()) return std::move(pending_[next_++]);
  pending_.clear();
  next_ = 0;
  return std::nullopt;
}

std::vector<std::string> Notifier::WatchList() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(paths_.size());
  for (const auto& [id, path] : paths_) out.push_back(path);
  return out;
}

}  // namespace kivrel::watcher
