// An HTTPS server for tests of trust: a self-signed certificate for
// 127.0.0.1 made at start, and "200 ok" to every request, or, given a
// backend port, a TLS front that relays each connection to 127.0.0.1:port
// (the fake document server) once its handshake succeeded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kivrel::testing {

class TlsServer {
 public:
  // Writes the certificate as `dir`/cert.pem.
  explicit TlsServer(const std::string& dir, uint16_t backendPort = 0);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string BaseURL() const;
  const std::string& CertFile() const { return certFile_; }
  // The name OpenSSL looks the certificate up by in a CA directory ("1a2b3c4d.0").
  const std::string& HashName() const { return hashName_; }
  // The certificate's SHA-256 fingerprint, "AB:CD:...".
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  void Handle(int fd);
  struct Tls;
  Tls* tls_ = nullptr;
  std::string certFile_;
  std::string hashName_;
  std::string fingerprint_;
  uint16_t backendPort_ = 0;
  std::unique_ptr<class LoopbackAcceptor> acceptor_;
};

}  // namespace kivrel::testing
