// An HTTPS server for tests of trust: a self-signed certificate for
// 127.0.0.1 made at start, and "200 ok" to every request, or, given a
// backend port, a TLS front that relays each connection to 127.0.0.1:port
// (the fake document server) once its handshake succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivrel::testing {

class TlsServer {
 public:
  // Writes the certificate as `dir`/cert.pem.
  explicit TlsServer(const std::string& dir, uint16_t backendPort = 0);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string BaseURL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& CertFile() const { return certFile_; }
  // The name OpenSSL looks the certificate up by in a CA directory ("1a2b3c4d.0").
  const std::string& HashName() const { return hashName_; }
  // The certificate's SHA-256 fingerprint, "AB:CD:...".
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  void Serve();
  void Handle(int fd);
  struct Tls;
  Tls* tls_ = nullptr;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::string certFile_;
  std::string hashName_;
  std::string fingerprint_;
  uint16_t backendPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<std::thread> handlers_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace kivrel::testing
