// Cancellation as a tree: a child Context is cancelled when its parent is, and
// cancelling a child leaves the parent alone. Copies share one node, so a
// Context is cheap to pass by value into tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include "common/error.h"

namespace kivrel {

class Context {
 public:
  // A root that is cancelled only by its own Cancel().
  Context();

  static Context Background() { return {}; }

  // A new node below this one.
  Context Child() const;

  void Cancel() const;
  bool Canceled() const;
  // Error::Canceled() once cancelled, otherwise an empty status.
  Status Err() const;
  std::stop_token Token() const;

  // Sleeps for up to `timeout`; returns false early when cancelled.
  bool SleepFor(std::chrono::steady_clock::duration timeout) const;

  // Runs `fn` once when cancelled (at once if it already is) for as long as
  // the returned handle lives.
  using Subscription = std::unique_ptr<std::stop_callback<std::function<void()>>>;
  Subscription OnCancel(std::function<void()> fn) const;

 private:
  struct Node;
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  std::shared_ptr<Node> node_;
};

}  // namespace kivrel
