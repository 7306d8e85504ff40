/*
 * Runs `fn` on a std::thread that is detached at once. A refused thread surfaces as
 * std::system_error, which becomes a failed Status.
 */
#include <system_error>
#include <thread>

#include "common/detached_thread.h"

namespace kivrel {

Status StartDetachedThread(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error& e) {
    return Failf("failed to start a thread: {}", e.code().message());
  }
  return {};
}

}  // namespace kivrel
