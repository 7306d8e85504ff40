/*
 * POSIX backend of the socket layer: a loopback listener, accept, socket options, and recv and
 * send wrappers that retry when a call is interrupted. Sockets are opened close-on-exec. Only
 * listener setup throws; every other failure comes back as a return value.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fake_server/socket.h"

namespace kivrel::testing::net {

Socket ListenLoopback(uint16_t port, uint16_t* bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake server: socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    throw std::runtime_error("fake server: cannot listen on port " + std::to_string(port) + ": " +
                             std::strerror(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

Socket Accept(Socket listener, bool* transient) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  *transient = fd < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE);
  return fd;
}

// Shutting down the listening socket makes a blocked accept return with an error.
void WakeAccept(Socket listener, uint16_t /*port*/) { ::shutdown(static_cast<int>(listener), SHUT_RDWR); }

void SetNoDelay(Socket s) {
  int one = 1;
  ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void SetRecvTimeout(Socket s, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

long Recv(Socket s, char* buf, size_t len) {
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(s), buf, len, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

long Send(Socket s, const char* data, size_t len) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
    n = ::send(static_cast<int>(s), data, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

void ShutdownWrite(Socket s) { ::shutdown(static_cast<int>(s), SHUT_WR); }
void ShutdownBoth(Socket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }
void Close(Socket s) { ::close(static_cast<int>(s)); }

}  // namespace kivrel::testing::net
