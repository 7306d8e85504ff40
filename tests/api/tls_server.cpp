// The test server uses OpenSSL, which the Windows build does not have.
#ifndef _WIN32
#include "tls_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "relay.h"

namespace kivrel::testing {

// Owns the key, the certificate and the server context. The destructor frees them in reverse order
// of creation, and each free accepts nullptr, so a constructor that throws partway still cleans
// up.
struct TlsServer::Tls {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    SSL_CTX_free(ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

namespace {

void AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // Both issuer and subject are the certificate itself, so extension values are resolved against
  // the self-signed certificate.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  if (ext == nullptr) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* SelfSigned(EVP_PKEY* key) {
  X509* cert = X509_new();
  // The value 2 means X.509 version 3, because the version field counts from zero; extensions need
  // version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // The certificate is valid from one hour before it is made until one day after.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // CA:TRUE lets the certificate act as its own trust anchor when a client loads it as a CA file
  // or from a CA directory.
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign the certificate");
  return cert;
}

}  // namespace

TlsServer::TlsServer(const std::string& dir, uint16_t backendPort)
    : tls_(new Tls), backendPort_(backendPort) {
  // OpenSSL writes with write(): a client that hung up on a refused
  // certificate must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  tls_->key = EVP_EC_gen("P-256");
  if (tls_->key == nullptr) throw std::runtime_error("cannot make a key");
  tls_->cert = SelfSigned(tls_->key);
  certFile_ = dir + "/cert.pem";
  // The subject hash is printed as 8 lowercase hex digits with ".0" appended.
  hashName_ = fmt::format("{:08x}.0", X509_subject_name_hash(tls_->cert));
  FILE* f = std::fopen(certFile_.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + certFile_);
  PEM_write_X509(f, tls_->cert);
  std::fclose(f);
  unsigned char digest[32];
  unsigned int digestLen = 0;
  X509_digest(tls_->cert, EVP_sha256(), digest, &digestLen);
  // Each digest byte becomes two uppercase hex digits, with colons between them. For example, 0xAB
  // then 0x0C gives "AB:0C", and 32 bytes give 95 characters.
  for (unsigned i = 0; i < digestLen; ++i)
    fingerprint_ += fmt::format("{}{:02X}", i == 0 ? "" : ":", digest[i]);

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls_->ctx, tls_->cert);
  SSL_CTX_use_PrivateKey(tls_->ctx, tls_->key);

  acceptor_ = std::make_unique<LoopbackAcceptor>([this](int fd) { Handle(fd); });
}

std::string TlsServer::BaseURL() const { return "https://127.0.0.1:" + std::to_string(acceptor_->Port()); }

TlsServer::~TlsServer() {
  acceptor_.reset();  // the handlers use the TLS context
  delete tls_;
}

void TlsServer::Handle(int fd) {
  // The 5-second receive timeout stops a client that connects and then sends nothing from blocking
  // the handshake or read forever.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  // A relay starts only after a successful handshake. A failed handshake leaves init unfinished,
  // so neither branch runs.
  if (SSL_accept(ssl) == 1 && backendPort_ != 0) {
    const int backend = ConnectLoopback(backendPort_);
    if (backend >= 0) {
      RelayEnd front{
          fd,
          [ssl](char* b, size_t n) { return static_cast<ssize_t>(SSL_read(ssl, b, static_cast<int>(n))); },
          [ssl](const char* b, size_t n) {
            // Reports success only when the whole buffer was written.
            return SSL_write(ssl, b, static_cast<int>(n)) == static_cast<int>(n);
          },
          [ssl] { return SSL_pending(ssl) > 0; }};
      Relay(front, PlainEnd(backend), acceptor_->Stopping());
      ::close(backend);
    }
    SSL_shutdown(ssl);
  } else if (SSL_is_init_finished(ssl)) {
    std::string head;
    char buf[1024];
    // Reads until the blank line that ends the headers, or until 64 KiB; any body is ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    SSL_write(ssl, kAnswer.data(), static_cast<int>(kAnswer.size()));
    SSL_shutdown(ssl);
  }
  // The SSL object and socket are released on every path, including a refused handshake.
  SSL_free(ssl);
  ::close(fd);
}

}  // namespace kivrel::testing
#endif  // _WIN32
