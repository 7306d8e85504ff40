// One running instance per user without a D-Bus session: the first process
// holds an flock on a per-user lock file and listens on a Unix socket beside
// it; a later process finds the lock taken and asks the first, through the
// socket, to bring its window forward.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace kivrel::shell {

// The per-user directory for the lock and the socket: $XDG_RUNTIME_DIR when it
// is set and is a directory of ours, else /tmp/<uid> (created 0700). A
// directory that another user owns or others may write is refused.
Result<std::string> RuntimeDir();

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock for `identifier` in `dir`. Gives nullptr when another
  // process holds it and has been told of this launch (the caller then ends).
  static Result<std::unique_ptr<SingleInstance>> Acquire(const std::string& dir, std::string_view identifier);

  // Starts answering later launches; `onSecondLaunch` runs on the listener's
  // own thread, once per launch.
  void Listen(std::function<void()> onSecondLaunch);
  // Stops listening and releases the lock; also done by the destructor.
  void Close();

  const std::string& SocketPath() const { return socketPath_; }

 private:
  SingleInstance() = default;
  void serve();

  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string lockPath_;
  std::string socketPath_;
  std::function<void()> onSecondLaunch_;
  std::thread listener_;
  std::atomic<bool> closing_{false};
};

}  // namespace kivrel::shell
