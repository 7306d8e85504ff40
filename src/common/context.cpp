/*
 * Implements the cancellation tree. Each Context holds a shared Node whose stop_source is its own
 * cancel flag. A child's Node registers a stop_callback on its parent's token, and that callback
 * requests stop on the child's source. Every public method reads or drives that one source.
 */
#include "common/context.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace kivrel {

struct Context::Node {
  std::stop_source source;
  std::shared_ptr<Node> parent;  // keeps the parent's source alive for `link`
  // Engaged only in children. Destroying the Node deregisters the callback from the parent's
  // source.
  std::optional<std::stop_callback<std::function<void()>>> link;
};

Context::Context() : node_(std::make_shared<Node>()) {}

Context Context::Child() const {
  auto child = std::make_shared<Node>();
  // Holding the parent keeps its stop state alive for as long as the child's callback is
  // registered on it.
  child->parent = node_;
  // Capturing the source by value is safe: stop_source shares its state.
  child->link.emplace(node_->source.get_token(),
                      std::function<void()>([src = child->source]() mutable { src.request_stop(); }));
  return Context(std::move(child));
}

void Context::Cancel() const { node_->source.request_stop(); }

bool Context::Canceled() const { return node_->source.stop_requested(); }

Status Context::Err() const {
  if (Canceled()) return Fail(Error::Canceled());
  return {};
}

std::stop_token Context::Token() const { return node_->source.get_token(); }

bool Context::SleepFor(std::chrono::steady_clock::duration timeout) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate never holds, so the wait ends only when the timeout runs out or stop is
  // requested on the token.
  cv.wait_for(lock, Token(), timeout, [] { return false; });
  return !Canceled();
}

Context::Subscription Context::OnCancel(std::function<void()> fn) const {
  return std::make_unique<std::stop_callback<std::function<void()>>>(Token(), std::move(fn));
}

}  // namespace kivrel
