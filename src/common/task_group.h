// Work that runs on threads of its own and can be waited for as a whole: the
// one way the program starts background work. Each task is named, so a stuck
// shutdown can say what it still waits for.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace kivrel {

class TaskGroup {
 public:
  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Running tasks go on; they keep the group's bookkeeping alive themselves.
  ~TaskGroup();

  // Runs `fn` on a new thread. What `fn` touches it must keep alive itself
  // (capture shared_ptrs). Fails only when the system refuses a thread.
  Status Spawn(std::string name, std::function<void()> fn);

  // True once no task runs; false when `timeout` passes first.
  bool WaitIdle(std::chrono::steady_clock::duration timeout) const;

  size_t Active() const;
  // The names of the tasks still running, oldest first.
  std::vector<std::string> ActiveNames() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kivrel
