/*
 * Keeps a list of subscribers, each with its own queue of preformatted Server-Sent Events frames,
 * all guarded by one mutex. Publish formats a frame once, appends it to every subscriber's queue
 * and calls each wake callback; the reader then calls Take to drain its queue. A queue that would
 * pass maxBacklogBytes is emptied and stays flagged as overflowed. Close sets a flag that every
 * later Take reports.
 */
#include "shell/web/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

namespace kivrel::shell {

std::string EventHub::Frame(std::string_view name, const nlohmann::json& payload) {
  // The payload is dumped on one line, and invalid UTF-8 is replaced instead of throwing, so the
  // payload fits the single data line the frame carries.
  return fmt::format("event: {}\ndata: {}\n\n", name,
                     payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe(std::function<void()> wake) {
  auto sub = std::make_shared<Subscriber>();
  sub->wake_ = std::move(wake);
  std::lock_guard lock(mu_);
  subs_.push_back(sub);
  if (closed_) sub->wake_();
  return sub;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  std::erase(subs_, sub);
}

EventHub::Subscriber::Batch EventHub::Take(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  Subscriber::Batch batch;
  batch.frames.assign(std::make_move_iterator(sub->pending_.begin()),
                      std::make_move_iterator(sub->pending_.end()));
  sub->pending_.clear();
  sub->pendingBytes_ = 0;
  batch.overflowed = sub->overflowed_;
  batch.closed = closed_;
  return batch;
}

bool EventHub::Overflowed(const std::shared_ptr<Subscriber>& sub) const {
  std::lock_guard lock(mu_);
  return sub->overflowed_;
}

void EventHub::Publish(std::string_view name, const nlohmann::json& payload) {
  std::string frame = Frame(name, payload);
  // One lock for all subscribers keeps every stream in emission order.
  std::lock_guard lock(mu_);
  for (auto& s : subs_) {
    if (s->overflowed_) continue;
    // With a 1 MiB limit, 1,000,000 bytes pending and a 100,000-byte frame, the subscriber
    // overflows. It is still woken so that its reader sees the flag.
    if (s->pendingBytes_ + frame.size() > maxBacklogBytes_) {
      s->overflowed_ = true;
      s->pending_.clear();
      s->pendingBytes_ = 0;
    } else {
      s->pending_.push_back(frame);
      s->pendingBytes_ += frame.size();
    }
    s->wake_();
  }
}

void EventHub::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& s : subs_) s->wake_();
}

size_t EventHub::SubscriberCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

}  // namespace kivrel::shell
