/*
 * Tracks background threads by id and name in a State shared with every thread through a
 * shared_ptr, so the State outlives the TaskGroup. Spawn registers a task before its thread
 * starts, so a task that ends at once is never missed. Each thread removes its own entry and wakes
 * all waiters when none is left.
 */
#include "common/task_group.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/detached_thread.h"

namespace kivrel {

struct TaskGroup::State {
  mutable std::mutex mu;
  mutable std::condition_variable idle;
  uint64_t nextId = 0;
  std::map<uint64_t, std::string> running;  // ordered by start

  void finish(uint64_t id) {
    std::lock_guard lock(mu);
    running.erase(id);
    // Waiters are woken only when the map becomes empty; WaitIdle's predicate rechecks this under
    // the lock, so a spurious wake-up returns nothing early.
    if (running.empty()) idle.notify_all();
  }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() = default;

Status TaskGroup::Spawn(std::string name, std::function<void()> fn) {
  uint64_t id = 0;
  {
    std::lock_guard lock(state_->mu);
    id = state_->nextId++;
    state_->running.emplace(id, std::move(name));
  }
  auto started = StartDetachedThread([state = state_, id, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // what it captured dies before the group hears it is done
    state->finish(id);
  });
  // A thread that never started would leave its entry behind forever and keep WaitIdle from ever
  // succeeding, so the entry is removed here.
  if (!started) state_->finish(id);
  return started;
}

bool TaskGroup::WaitIdle(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->idle.wait_for(lock, timeout, [this] { return state_->running.empty(); });
}

size_t TaskGroup::Active() const {
  std::lock_guard lock(state_->mu);
  return state_->running.size();
}

std::vector<std::string> TaskGroup::ActiveNames() const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> names;
  names.reserve(state_->running.size());
  for (const auto& [id, name] : state_->running) names.push_back(name);
  return names;
}

}  // namespace kivrel
