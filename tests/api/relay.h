// Loopback sockets for the test's TLS front and proxy, and the copy of bytes
// both ways between two connected ends until one closes or `stop` is set.
// Each end is a socket with its read and write (plain, or through TLS);
// `pending` tells of bytes a TLS end already holds that poll() cannot see.
#pragma once

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kivrel::testing {

// A listening socket on 127.0.0.1 and a free port.
inline int ListenLoopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(addr.sin_port);
  return fd;
}

// A connection to 127.0.0.1:port, or -1.
inline int ConnectLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

inline bool SendAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

struct RelayEnd {
  int fd;
  std::function<ssize_t(char*, size_t)> read;
  std::function<bool(const char*, size_t)> writeAll;
  std::function<bool()> pending = [] { return false; };
};

inline RelayEnd PlainEnd(int fd) {
  return {fd, [fd](char* b, size_t n) { return ::recv(fd, b, n, 0); },
          [fd](const char* b, size_t n) { return SendAll(fd, b, n); }};
}

inline void Relay(const RelayEnd& a, const RelayEnd& b, const std::atomic<bool>& stop) {
  char buf[16384];
  while (!stop) {
    pollfd fds[2] = {{a.fd, POLLIN, 0}, {b.fd, POLLIN, 0}};
    const bool aPending = a.pending(), bPending = b.pending();
    if (!aPending && !bPending && ::poll(fds, 2, 100) <= 0) continue;
    const RelayEnd* ends[2] = {&a, &b};
    const bool ready[2] = {aPending || fds[0].revents != 0, bPending || fds[1].revents != 0};
    for (int i = 0; i < 2; ++i) {
      if (!ready[i]) continue;
      const ssize_t n = ends[i]->read(buf, sizeof buf);
      if (n <= 0 || !ends[1 - i]->writeAll(buf, static_cast<size_t>(n))) return;
    }
  }
}

// Accepts connections on 127.0.0.1 and hands each to `handle` on a thread of
// its own, which owns and closes the socket; destroying it stops accepting,
// sets Stopping() and waits for the handlers.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::function<void(int fd)> handle)
      : handle_(std::move(handle)), listenFd_(ListenLoopback(port_)), thread_([this] { Accept(); }) {}
  ~LoopbackAcceptor() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard lock(mu_);
      handlers.swap(handlers_);
    }
    for (auto& h : handlers) h.join();
    ::close(listenFd_);
  }
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;

  uint16_t Port() const { return port_; }
  const std::atomic<bool>& Stopping() const { return stopping_; }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      handlers_.emplace_back([this, fd] { handle_(fd); });
    }
  }

  std::function<void(int)> handle_;
  uint16_t port_ = 0;
  int listenFd_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> handlers_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace kivrel::testing
#endif  // _WIN32
