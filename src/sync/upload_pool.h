// The threads a sync run transfers files on: its uploads, and its deletes at
// the same width. The run's thread submits the jobs and takes the outcomes
// back in the order they end, so every store write and count stays on that
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/state_store.h"

namespace kivrel::sync {

// What one transfer gives back.
struct TransferOutcome {
  std::string error;         // empty = done
  store::SyncedFile record;  // an upload's record to write
  // Set when the server asked us to wait this long before trying again.
  std::optional<std::chrono::seconds> slowDown;
};

class UploadPool {
 public:
  struct Outcome : TransferOutcome {
    size_t index = 0;  // as given to Submit
  };

  // Jobs run on `width` threads of the pool's own, so the submitting thread
  // stays free to report while they go.
  explicit UploadPool(size_t width);
  ~UploadPool();
  UploadPool(const UploadPool&) = delete;
  UploadPool& operator=(const UploadPool&) = delete;

  size_t Width() const { return width_; }
  // Submitted and not yet taken back by Next(); the submitting thread's count.
  size_t InFlight() const { return inFlight_; }

  void Submit(size_t index, std::function<TransferOutcome()> job);
  // The next job to end; waits for one. Only with InFlight() > 0.
  Outcome Next();
  // The same, waiting at most `wait`; nothing when none ended meanwhile.
  std::optional<Outcome> NextFor(std::chrono::milliseconds wait);

 private:
  using Job = std::pair<size_t, std::function<TransferOutcome()>>;
  void work();

  const size_t width_;
  size_t inFlight_ = 0;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable jobReady_, doneReady_;
  std::deque<Job> jobs_;
  std::deque<Outcome> done_;
  bool stopping_ = false;
};

}  // namespace kivrel::sync
