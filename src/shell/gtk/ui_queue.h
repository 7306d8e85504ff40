// The way from any thread onto the GTK thread: one FIFO of closures, drained
// by the GLib main loop, so replies, events and window operations keep the
// order in which they were posted. After Close() posts are dropped.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kivrel::shell {

class UiQueue : public std::enable_shared_from_this<UiQueue> {
 public:
  void Post(std::function<void()> fn);
  // On the UI thread: drops what is queued and everything posted later.
  void Close();
  bool Closed() const;

 private:
  static int drain(void* data);

  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace kivrel::shell
