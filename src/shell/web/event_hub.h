// Fans events out to every open event stream, in the order they were
// emitted. Publishing never waits for a reader: each stream has a bounded
// backlog, and a stream that lets it overflow is dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivrel::shell {

class EventHub {
 public:
  class Subscriber {
   public:
    // What has arrived since the last take; `overflowed` when the backlog
    // limit was passed (the stream must end), `closed` once the hub closed.
    struct Batch {
      std::vector<std::string> frames;
      bool overflowed = false;
      bool closed = false;
    };

   private:
    friend class EventHub;
    std::function<void()> wake_;
    std::deque<std::string> pending_;
    size_t pendingBytes_ = 0;
    bool overflowed_ = false;
  };

  explicit EventHub(size_t maxBacklogBytes) : maxBacklogBytes_(maxBacklogBytes) {}

  // `wake` runs (under the hub's lock: it must only schedule) whenever
  // something arrives for this subscriber or the hub closes.
  std::shared_ptr<Subscriber> Subscribe(std::function<void()> wake);
  void Unsubscribe(const std::shared_ptr<Subscriber>& sub);
  Subscriber::Batch Take(const std::shared_ptr<Subscriber>& sub);
  // True once the backlog limit was passed; readable while a write is out.
  bool Overflowed(const std::shared_ptr<Subscriber>& sub) const;
  // From any thread; never blocks on a reader.
  void Publish(std::string_view name, const nlohmann::json& payload);
  // Ends every stream; later subscribers end at once.
  void Close();
  size_t SubscriberCount() const;

  // One Server-Sent Events frame.
  static std::string Frame(std::string_view name, const nlohmann::json& payload);

 private:
  const size_t maxBacklogBytes_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscriber>> subs_;
  bool closed_ = false;
};

}  // namespace kivrel::shell
