#include "shell/gtk/ui_queue.h"

#include <glib.h>

namespace kivrel::shell {

void UiQueue::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  queue_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  // Always through the loop, never run in place: a post from the UI thread
  // itself (a hook calling the shell) must not re-enter the queue.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &UiQueue::drain, new std::shared_ptr<UiQueue>(shared_from_this()),
                        [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void UiQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.clear();
}

bool UiQueue::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

int UiQueue::drain(void* data) {
  auto& self = *static_cast<std::shared_ptr<UiQueue>*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mu_);
    batch.swap(self->queue_);
    self->scheduled_ = false;
  }
  // Close() runs on this thread too, so a closure may close the queue for
  // the ones after it.
  for (auto& fn : batch) {
    if (self->Closed()) break;
    fn();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace kivrel::shell
