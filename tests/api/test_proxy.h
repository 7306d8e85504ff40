// A small HTTP proxy on 127.0.0.1 for tests: forwards absolute-form requests
// and tunnels CONNECT, to loopback targets only, and records the request
// line that opened each connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivrel::testing {

class TestProxy {
 public:
  TestProxy();
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  std::string URL() const;
  // "GET http://127.0.0.1:123/health HTTP/1.1", "CONNECT 127.0.0.1:456 HTTP/1.1", ...
  std::vector<std::string> RequestLines() const;

 private:
  void Handle(int fd);
  mutable std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  std::unique_ptr<class LoopbackAcceptor> acceptor_;
};

}  // namespace kivrel::testing
