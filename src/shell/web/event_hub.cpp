#include "shell/web/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

namespace kivrel::shell {

std::string EventHub::Frame(std::string_view name, const nlohmann::json& payload) {
  return fmt::format("event: {}\ndata: {}\n\n", name,
                     payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::shared_ptr<EventHub::Subscriber> EventHub::Subscribe(std::function<void()> wake) {
  auto sub = std::make_shared<Subscriber>();
  sub->wake = std::move(wake);
  std::lock_guard lock(mu_);
  subs_.push_back(sub);
  if (closed_) sub->wake();
  return sub;
}

void EventHub::Unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  std::erase(subs_, sub);
}

EventHub::Subscriber::Batch EventHub::Take(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mu_);
  Subscriber::Batch batch;
  batch.frames.assign(std::make_move_iterator(sub->pending.begin()),
                      std::make_move_iterator(sub->pending.end()));
  sub->pending.clear();
  sub->pendingBytes = 0;
  batch.overflowed = sub->overflowed;
  batch.closed = closed_;
  return batch;
}

bool EventHub::Overflowed(const std::shared_ptr<Subscriber>& sub) const {
  std::lock_guard lock(mu_);
  return sub->overflowed;
}

void EventHub::Publish(std::string_view name, const nlohmann::json& payload) {
  std::string frame = Frame(name, payload);
  // One lock for all subscribers keeps every stream in emission order.
  std::lock_guard lock(mu_);
  for (auto& s : subs_) {
    if (s->overflowed) continue;
    if (s->pendingBytes + frame.size() > maxBacklogBytes_) {
      s->overflowed = true;
      s->pending.clear();
      s->pendingBytes = 0;
    } else {
      s->pending.push_back(frame);
      s->pendingBytes += frame.size();
    }
    s->wake();
  }
}

void EventHub::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  for (auto& s : subs_) s->wake();
}

size_t EventHub::SubscriberCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

}  // namespace kivrel::shell
