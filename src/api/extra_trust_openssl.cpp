/*
 * Implements the extra trust on OpenSSL by replacing each SSL_CTX's certificate verification with
 * VerifyChain. LoadExtraTrust builds an ExtraTrust from an X509 store of the CA file's
 * certificates and a pinned SHA-256 digest. ApplyExtraTrust has libcurl call InstallVerify with
 * each new SSL_CTX, and InstallVerify installs VerifyChain with the ExtraTrust as its argument.
 * VerifyChain runs OpenSSL's own check first and, only when that fails, tries the store and then
 * the pin. FingerprintOfPem uses the same digest and hex code as the pins.
 */
#include "api/extra_trust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <cstring>
#include <optional>

#include "config/connection.h"
#include "config/fs_util.h"

namespace kivrel::api {

using Digest = std::array<unsigned char, 32>;

// Copies are deleted because the destructor frees the store, and a copy would free it a second
// time.
struct ExtraTrust {
  X509_STORE* store = nullptr;  // the CA file's certificates, or none
  // Set only when a fingerprint was given; it is compared with the leaf certificate's digest.
  std::optional<Digest> pinned;

  ExtraTrust() = default;
  ExtraTrust(const ExtraTrust&) = delete;
  ExtraTrust& operator=(const ExtraTrust&) = delete;
  ~ExtraTrust() { X509_STORE_free(store); }
};

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// Returns nullopt if hashing fails or yields other than 32 bytes, so a failed hash never equals a
// set pin.
std::optional<Digest> DigestOf(X509* cert) {
  Digest d{};
  unsigned int len = 0;
  if (X509_digest(cert, EVP_sha256(), d.data(), &len) != 1 || len != d.size()) return std::nullopt;
  return d;
}

// Each byte becomes two upper-case digits, high nibble first (0x3F gives "3F"). The 64 digits then
// go through NormalizeFingerprint, the same form that LoadExtraTrust parses.
std::string HexOf(const Digest& d) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : d) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 0xF]);
  }
  return *config::NormalizeFingerprint(hex);
}

// A read-only memory BIO over `data`, which must outlive it; the size is cast to int.
Bio MemoryBio(std::string_view data) {
  return Bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
}

// Whether the chain `ctx` failed on verifies against the CA file alone.
bool VerifiesAgainst(X509_STORE* store, X509_STORE_CTX* ctx) {
  // A fresh context over the same leaf and untrusted intermediates, with the CA file's store as
  // the only trust, so no system certificate takes part.
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> second(X509_STORE_CTX_new());
  if (!second || X509_STORE_CTX_init(second.get(), store, X509_STORE_CTX_get0_cert(ctx),
                                     X509_STORE_CTX_get0_untrusted(ctx)) != 1)
    return false;
  // Checks the chain for a TLS server's purpose.
  X509_STORE_CTX_set_default(second.get(), "ssl_server");
  return X509_verify_cert(second.get()) == 1;
}

// OpenSSL's chain check, then the extra trust for a chain it refused.
int VerifyChain(X509_STORE_CTX* ctx, void* arg) {
  const auto* trust = static_cast<const ExtraTrust*>(arg);
  // The callback replaces OpenSSL's built-in verification entirely, so the usual check has to run
  // here first; a chain that passes it is accepted at once.
  if (X509_verify_cert(ctx) == 1) return 1;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  bool trusted = trust->store != nullptr && VerifiesAgainst(trust->store, ctx);
  // The pin is tried only when the store did not verify the chain; a match accepts that exact leaf
  // whatever its issuer, expiry or chain.
  if (!trusted && trust->pinned && leaf != nullptr) trusted = DigestOf(leaf) == trust->pinned;
  if (!trusted) return 0;
  // Clears the error the failed first check left, so the handshake does not report it.
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  return 1;
}

CURLcode InstallVerify(CURL* /*easy*/, void* sslCtx, void* arg) {
  // libcurl calls this with each new SSL_CTX before the handshake; `arg` is the
  // CURLOPT_SSL_CTX_DATA pointer.
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslCtx), VerifyChain, arg);
  return CURLE_OK;
}

}  // namespace

Result<std::shared_ptr<const ExtraTrust>> LoadExtraTrust(const std::string& caCertFile,
                                                         std::string_view fingerprint) {
  auto trust = std::make_shared<ExtraTrust>();
  // An empty path leaves the store null, and VerifyChain then skips it.
  if (!caCertFile.empty()) {
    auto text = config::ReadFileLimited(caCertFile, config::kMaxCACertFileSize);
    if (!text) return FailWrap(fmt::format("cannot read CA file {}", caCertFile), text.error());
    // The outer result fails on a read error, and an empty inner value means the file is absent.
    if (!*text) return Failf("CA file {} does not exist", caCertFile);
    trust->store = X509_STORE_new();
    if (trust->store == nullptr) return Fail("out of memory");
    // A file may name the server's own certificate or an intermediate.
    X509_STORE_set_flags(trust->store, X509_V_FLAG_PARTIAL_CHAIN);
    Bio bio = MemoryBio(**text);
    int added = 0;
    // Stops at the first block that does not parse, including the end of the data; only successful
    // adds are counted.
    while (Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      if (X509_STORE_add_cert(trust->store, cert.get()) == 1) ++added;
    }
    if (added == 0) return Failf("CA file {} holds no PEM certificate", caCertFile);
  }
  if (!fingerprint.empty()) {
    auto normal = config::NormalizeFingerprint(fingerprint);
    // Byte i is read from the two hex digits at offset 3i of the normal form; for example, byte 1
    // comes from offsets 3 and 4.
    if (!normal) return Failf("not a SHA-256 fingerprint: {}", fingerprint);
    Digest d{};
    for (size_t i = 0; i < d.size(); ++i)
      d[i] = static_cast<unsigned char>(std::stoi(normal->substr(i * 3, 2), nullptr, 16));
    trust->pinned = d;
  }
  return std::shared_ptr<const ExtraTrust>(std::move(trust));
}

Status ApplyExtraTrust(CURL* easy, const ExtraTrust& trust) {
  // The option is refused when libcurl's TLS backend has no SSL_CTX hook.
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, InstallVerify) != CURLE_OK)
    return Fail("this build's TLS library cannot add trusted certificates");
  // libcurl takes a plain void*, and VerifyChain only reads through it as const.
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, const_cast<ExtraTrust*>(&trust));
  return {};
}

Result<std::string> FingerprintOfPem(std::string_view pem) {
  Bio bio = MemoryBio(pem);
  // Only the first certificate in `pem` is hashed.
  Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
  if (!cert) return Fail("not a PEM certificate");
  auto d = DigestOf(cert.get());
  if (!d) return Fail("cannot hash the certificate");
  return HexOf(*d);
}

}  // namespace kivrel::api
