// A one-route HTTPS server for tests of trust: a self-signed certificate for
// 127.0.0.1 made at start, and "200 ok" to every request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kivrel::testing {

class TlsServer {
 public:
  // Writes the certificate as `dir`/cert.pem.
  explicit TlsServer(const std::string& dir);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& CertFile() const { return certFile_; }
  // The name OpenSSL looks the certificate up by in a CA directory ("1a2b3c4d.0").
  const std::string& HashName() const { return hashName_; }

 private:
  void Serve();
  struct Tls;
  Tls* tls_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string certFile_;
  std::string hashName_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kivrel::testing
