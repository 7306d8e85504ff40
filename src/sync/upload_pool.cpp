/*
 * A fixed set of worker threads takes jobs first in, first out from a shared queue, runs each
 * outside the lock, and pushes outcomes onto a done queue that Next and NextFor pop in finishing
 * order.
 */
#include "sync/upload_pool.h"

#include <algorithm>

namespace kivrel::sync {

UploadPool::UploadPool(size_t width) : width_(std::max<size_t>(width, 1)) {
  for (size_t i = 0; i < width_; ++i) threads_.emplace_back([this] { work(); });
}

UploadPool::~UploadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (auto& t : threads_) t.join();
}

void UploadPool::Submit(size_t index, std::function<TransferOutcome()> job) {
  // inFlight_ is changed without the lock; it is touched only in Submit, Next and NextFor, which
  // the submitting thread calls.
  ++inFlight_;
  {
    std::lock_guard lock(mu_);
    jobs_.emplace_back(index, std::move(job));
  }
  jobReady_.notify_one();
}

UploadPool::Outcome UploadPool::Next() {
  std::unique_lock lock(mu_);
  doneReady_.wait(lock, [&] { return !done_.empty(); });
  Outcome out = std::move(done_.front());
  done_.pop_front();
  --inFlight_;
  return out;
}

std::optional<UploadPool::Outcome> UploadPool::NextFor(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!doneReady_.wait_for(lock, wait, [&] { return !done_.empty(); })) return std::nullopt;
  Outcome out = std::move(done_.front());
  done_.pop_front();
  --inFlight_;
  return out;
}

void UploadPool::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // A worker returns only once the queue is empty, so jobs still queued at destruction are run
      // before the threads join.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Outcome out{job.second(), job.first};
    {
      std::lock_guard lock(mu_);
      done_.push_back(std::move(out));
    }
    doneReady_.notify_one();
  }
}

}  // namespace kivrel::sync
