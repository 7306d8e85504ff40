/*
 * Keeps one instance per user on POSIX. Acquire takes a non-blocking flock on
 * <dir>/<identifier>.lock. The winner binds <identifier>.sock beside it; a loser connects there,
 * sends "show\n" and waits for "ok\n". Listen runs serve on its own thread, which handles one
 * connection at a time and runs the callback for each valid request. Close sets `closing_`, shuts
 * the socket down to wake accept, joins the thread, and removes the socket before releasing the
 * lock. RuntimeDir picks the directory both sides use.
 */
#include "shell/instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "common/os_error.h"

namespace kivrel::shell {
namespace {

constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kReply = "ok\n";

// A directory we may keep a lock and a socket in: ours, and nobody else may
// write into it.
bool IsPrivateDir(const std::string& path, bool followLinks) {
  struct stat st {};
  // `followLinks` chooses stat over lstat. Mode bits 022 are group and other write; either one
  // makes the directory unacceptable.
  int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // A path must leave room for the NUL that memset supplies. On Linux sun_path holds 108 bytes, so
  // at most 107 characters fit.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

void SetTimeouts(int fd, int seconds) {
  // After these, a blocking send or recv fails once `seconds` pass. setsockopt failures are
  // ignored.
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one short line (without its newline); empty on time-out or error.
std::string ReadLine(int fd) {
  std::string line;
  char c = 0;
  // At most 64 characters are read; anything longer is cut off and the rest stays unread. A peer
  // that closes without sending a newline still returns what came.
  while (line.size() < 64) {
    ssize_t n = recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// Tells the running instance of this launch. It may hold the lock without
// listening yet (it is starting), so connecting is retried for a while.
Status NotifyRunning(const std::string& socketPath) {
  sockaddr_un addr{};
  if (!FillAddress(socketPath, addr)) return Fail("socket path too long: " + socketPath);
  // With 50 ms between attempts, the 10-second deadline allows roughly 200 tries.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failf("cannot create socket: {}", ErrnoText(errno));
    SetTimeouts(fd, 10);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // ReadLine strips the newline, so one is added back before comparing with kReply.
      bool ok = WriteAll(fd, kRequest) && ReadLine(fd) + "\n" == kReply;
      close(fd);
      if (ok) return {};
      return Fail("the running instance did not answer");
    }
    close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      return Failf("another instance is running but cannot be reached: {}", ErrnoText(errno));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Result<std::string> RuntimeDir() {
  // Only an absolute path is accepted, and links are followed here.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/' && IsPrivateDir(xdg, true)) {
    return std::string(xdg);
  }
  std::string dir = "/tmp/" + std::to_string(geteuid());
  // EEXIST is accepted because the ownership and mode check comes next.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Failf("cannot create {}: {}", dir, ErrnoText(errno));
  }
  // Not followed through links: /tmp is shared, someone else could plant one.
  if (!IsPrivateDir(dir, false))
    return Failf("refusing to use {}: not a private directory of this user", dir);
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::Acquire(const std::string& dir,
                                                                std::string_view identifier) {
  std::unique_ptr<SingleInstance> self(new SingleInstance());
  std::string base = dir + "/" + std::string(identifier);
  self->lockPath_ = base + ".lock";
  self->socketPath_ = base + ".sock";

  // O_NOFOLLOW makes the open fail if the lock path is a symlink.
  self->lockFd_ = open(self->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lockFd_ < 0) return Failf("cannot open lock file {}: {}", self->lockPath_, ErrnoText(errno));
  if (flock(self->lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return Failf("cannot lock {}: {}", self->lockPath_, ErrnoText(errno));
    // A failed notification is returned as an error. Only a successful one gives the nullptr that
    // tells the caller to end.
    if (auto st = NotifyRunning(self->socketPath_); !st) return std::unexpected(st.error());
    return std::unique_ptr<SingleInstance>();
  }

  // We hold the lock, so any socket file left behind is stale.
  unlink(self->socketPath_.c_str());
  sockaddr_un addr{};
  if (!FillAddress(self->socketPath_, addr)) return Fail("socket path too long: " + self->socketPath_);
  self->listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (self->listenFd_ < 0) return Failf("cannot create socket: {}", ErrnoText(errno));
  // A backlog of 8 queues connections while serve handles one at a time.
  if (bind(self->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(self->listenFd_, 8) != 0) {
    return Failf("cannot listen on {}: {}", self->socketPath_, ErrnoText(errno));
  }
  // 0600 lets only the owner connect. The result of chmod is ignored.
  chmod(self->socketPath_.c_str(), 0600);
  return self;
}

void SingleInstance::Listen(std::function<void()> onSecondLaunch) {
  onSecondLaunch_ = std::move(onSecondLaunch);
  // The thread keeps `this`, which is why the destructor calls Close to join it first.
  listener_ = std::thread([this] { serve(); });
}

void SingleInstance::serve() {
  while (!closing_.load()) {
    // Any accept error other than EINTR or ECONNABORTED ends the loop. That is how the shutdown in
    // Close stops it.
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // Only our own user may bring the window forward.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) {
      // The 2-second limit keeps a silent client from holding serve up for longer than that.
      SetTimeouts(fd, 2);
      if (ReadLine(fd) + "\n" == kRequest) {
        // The callback runs before the reply is sent, so the launching process waits for it within
        // its own 10-second timeout.
        if (onSecondLaunch_ && !closing_.load()) onSecondLaunch_();
        WriteAll(fd, kReply);
      }
    }
    close(fd);
  }
}

// Can be called more than once: each descriptor is reset to -1 after it is closed, and a listener
// that was never started is not joinable.
void SingleInstance::Close() {
  closing_.store(true);
  if (listenFd_ >= 0) {
    // Wakes the blocked accept().
    shutdown(listenFd_, SHUT_RDWR);
    // The join comes before close(listenFd_), so serve never uses a closed descriptor.
    if (listener_.joinable()) listener_.join();
    close(listenFd_);
    listenFd_ = -1;
    // Removed while we still hold the lock, so it never removes a successor's.
    unlink(socketPath_.c_str());
  }
  // Closing the descriptor releases the flock.
  if (lockFd_ >= 0) {
    close(lockFd_);
    lockFd_ = -1;
  }
}

SingleInstance::~SingleInstance() { Close(); }

}  // namespace kivrel::shell
