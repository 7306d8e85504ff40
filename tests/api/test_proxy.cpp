#ifndef _WIN32
#include "test_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "relay.h"

namespace kivrel::testing {

namespace {

// A connection to 127.0.0.1:port for "127.0.0.1:port"; -1 for any other target.
int ConnectTarget(const std::string& hostPort) {
  // Only this prefix is accepted; the rest is read as the port.
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!hostPort.starts_with(kHost)) return -1;
  return ConnectLoopback(static_cast<uint16_t>(std::stoi(hostPort.substr(kHost.size()))));
}

bool SendText(int fd, std::string_view text) { return SendAll(fd, text.data(), text.size()); }

}  // namespace

TestProxy::TestProxy() : acceptor_(std::make_unique<LoopbackAcceptor>([this](int fd) { Handle(fd); })) {}

// The handlers stop before the lines they record go.
TestProxy::~TestProxy() { acceptor_.reset(); }

std::string TestProxy::URL() const { return "http://127.0.0.1:" + std::to_string(acceptor_->Port()); }

std::vector<std::string> TestProxy::RequestLines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void TestProxy::Handle(int fd) {
  // A 5 s receive limit stops a client that never finishes its head from holding the handler; the
  // head is read until the blank line or 64 KiB.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head;
  char buf[4096];
  size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  int target = -1;
  // No blank line before close, timeout or the 64 KiB stop means a 502.
  bool ok = end != std::string::npos;
  if (ok && line.starts_with("CONNECT ")) {
    target = ConnectTarget(line.substr(8, line.find(' ', 8) - 8));
    ok = target >= 0 && SendText(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Bytes sent after the CONNECT head belong to the tunnel.
    if (ok) ok = SendAll(target, head.data() + end + 4, head.size() - end - 4);
  } else if (ok) {
    // "GET http://127.0.0.1:P/path HTTP/1.1": the origin gets "GET /path".
    constexpr std::string_view kScheme = "http://";
    const size_t url = line.find(' ') + 1;
    const size_t path = line.find('/', url + kScheme.size());
    ok = line.compare(url, kScheme.size(), kScheme) == 0 && path != std::string::npos;
    if (ok) target = ConnectTarget(line.substr(url + kScheme.size(), path - url - kScheme.size()));
    ok = ok && target >= 0;
    if (ok) {
      // The method and space, then the line from the path on, then the rest of the head, including
      // any body bytes already read.
      const std::string rewritten = line.substr(0, url) + line.substr(path) + head.substr(line.size());
      ok = SendAll(target, rewritten.data(), rewritten.size());
    }
  }
  if (ok) {
    // Both sides are plain sockets, and relaying ends early once the acceptor is stopping.
    Relay(PlainEnd(fd), PlainEnd(target), acceptor_->Stopping());
  } else {
    SendText(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  // The handler owns both sockets and closes each here, whichever branch ran.
  if (target >= 0) ::close(target);
  ::close(fd);
}

}  // namespace kivrel::testing
#endif  // _WIN32
