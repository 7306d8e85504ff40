// A small HTTP proxy on 127.0.0.1 for tests: forwards absolute-form requests
// and tunnels CONNECT, to loopback targets only, and records the request
// line that opened each connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivrel::testing {

class TestProxy {
 public:
  TestProxy();
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "GET http://127.0.0.1:123/health HTTP/1.1", "CONNECT 127.0.0.1:456 HTTP/1.1", ...
  std::vector<std::string> RequestLines() const;

 private:
  void Serve();
  void Handle(int fd);
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::vector<std::string> lines_;     // guarded by mu_
  std::vector<std::thread> handlers_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace kivrel::testing
