/*
 * Tests the API client against a real TLS server whose certificate is self-signed and made fresh
 * for each test. A client made with no settings must refuse that server. Trust can come from the
 * CA bundle variables, a configured CA file or a SHA-256 pin. When the server is untrusted, no
 * request reaches the document server behind it. Reading the certificate adds no trust, and the
 * proxy setting chooses between forwarding, a CONNECT tunnel and a direct connection. The fixture
 * clears the CA and proxy variables before each test and puts the saved values back afterwards.
 */
#ifndef _WIN32
// Trust over real TLS: a self-signed server, the CA bundle variables, the
// configured extra trust and proxy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "api/client.h"
#include "api/errors.h"
#include "fake_server/fake_server.h"
#include "support/temp_dir.h"
#include "test_proxy.h"
#include "tls_server.h"

namespace kivrel::api {
namespace {

// Proxy variables are listed here too, so that neither the machine's trust paths nor its proxy
// reach a test's client.
constexpr const char* kCAVariables[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy",
                                        "HTTPS_PROXY",    "https_proxy",   "ALL_PROXY",    "all_proxy",
                                        "NO_PROXY",       "no_proxy"};

// The test sets one variable at a time; the run's own (CA and proxy) are put back after.
class Tls : public ::testing::Test {
 protected:
  // Only variables that were set are saved, and each one is then unset. A failed unset aborts the
  // test before its body runs.
  void SetUp() override {
    for (const char* var : kCAVariables) {
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
      ASSERT_EQ(unsetenv(var), 0);
    }
  }
  // TearDown only writes back the saved values and never unsets anything, so a test that sets a
  // variable must unset it itself.
  void TearDown() override {
    for (const auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The first client gets no variables, so it has only the system store and must refuse the
// self-signed server as not trusted.
TEST_F(Tls, TrustComesFromTheSystemOrTheCABundleVariables) {
  kivrel::testing::TempDir dir("kivrel-tls");
  kivrel::testing::TlsServer server(dir.path());
  const std::string caDir = dir.path() + "/certs";
  std::filesystem::create_directory(caDir);
  // The copy takes the subject-hash file name because a CA directory is searched by that name, not
  // by cert.pem.
  std::filesystem::copy_file(server.CertFile(), caDir + "/" + server.HashName());
  Context ctx;

  auto untrusted = NewClient(server.BaseURL(), "k")->TestConnection(ctx);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(ClassifyError(untrusted.error()).kind, kCertificateNotTrusted) << untrusted.error().message();

  struct Case {
    const char* var;
    std::string value;
    bool ok;
  };
  // Both missing-file cases must fail as not trusted rather than fall back to some other store
  // that would accept the server.
  const std::vector<Case> cases = {
      {"SSL_CERT_FILE", server.CertFile(), true},
      {"CURL_CA_BUNDLE", server.CertFile(), true},
      {"SSL_CERT_DIR", caDir, true},
      {"SSL_CERT_FILE", dir.path() + "/missing.pem", false},
      {"CURL_CA_BUNDLE", dir.path() + "/missing.pem", false},
  };
  for (const auto& k : cases) {
    // The variable is set only while NewClient runs and is unset before TestConnection. A pass
    // therefore shows that the client reads the CA location when it is made, not on each call.
    ASSERT_EQ(setenv(k.var, k.value.c_str(), 1), 0);
    auto c = NewClient(server.BaseURL(), "k");
    ASSERT_EQ(unsetenv(k.var), 0);
    auto st = c->TestConnection(ctx);
    EXPECT_EQ(static_cast<bool>(st), k.ok)
        << k.var << "=" << k.value << ": " << (st ? std::string() : st.error().message());
    // error() is read only on failure; reading it on an unexpected success would not be valid.
    if (!st) {
      EXPECT_EQ(ClassifyError(st.error()).kind, kCertificateNotTrusted) << st.error().message();
    }
  }
}

std::shared_ptr<Client> ClientWith(const std::string& url, ConnectionOptions connection) {
  ClientOptions options;
  options.connection = std::move(connection);
  return NewClient(url, "test-key", options);
}

// Lowercases byte by byte, with the cast to unsigned char keeping tolower defined for bytes above
// 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The fake document server behind a TLS front with a self-signed certificate.
TEST_F(Tls, ConfiguredTrustAddsToTheSystemsAndAnUntrustedServerGetsNoKey) {
  kivrel::testing::TempDir dir("kivrel-tls");
  kivrel::testing::FakeServer fake;
  kivrel::testing::TlsServer front(dir.path(), fake.Port());
  const std::string otherDir = dir.path() + "/other";
  std::filesystem::create_directory(otherDir);
  kivrel::testing::TlsServer other(otherDir);
  Context ctx;

  // The fake server must see no request here, which shows the API key is never sent over an
  // untrusted handshake.
  auto untrusted = ClientWith(front.BaseURL(), {})->ListCollections(ctx);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(ClassifyError(untrusted.error()).kind, kCertificateNotTrusted) << untrusted.error().message();
  EXPECT_TRUE(fake.Requests().empty()) << "a request passed an untrusted handshake";

  // With the colons removed and the letters lowercased, the fingerprint becomes 64 lowercase hex
  // digits. Its acceptance shows that pin matching ignores both case and colons.
  std::string bare = front.Fingerprint();
  std::erase(bare, ':');
  struct Case {
    const char* name;
    ConnectionOptions connection;
    bool ok;
  };
  // Each option only adds trust: another server's CA file or pin fails. A syntactically valid pin
  // beside a wrong CA file fails as well.
  const std::vector<Case> cases = {
      {"CA file", {.caCertFile = front.CertFile()}, true},
      {"pinned certificate", {.trustedCertSha256 = front.Fingerprint()}, true},
      {"pin in lower case without colons", {.trustedCertSha256 = Lower(bare)}, true},
      {"another certificate's CA file", {.caCertFile = other.CertFile()}, false},
      {"another certificate's pin", {.trustedCertSha256 = other.Fingerprint()}, false},
      {"wrong pin beside a wrong CA file",
       {.caCertFile = other.CertFile(), .trustedCertSha256 = std::string(64, 'A')},
       false},
  };
  for (const auto& c : cases) {
    fake.ClearRequests();
    auto list = ClientWith(front.BaseURL(), c.connection)->ListCollections(ctx);
    EXPECT_EQ(static_cast<bool>(list), c.ok) << c.name << ": " << (list ? "" : list.error().message());
    // A success must bring exactly one request carrying the configured key, and a refusal must
    // bring none.
    if (c.ok) {
      ASSERT_EQ(fake.Requests().size(), 1u) << c.name;
      EXPECT_EQ(fake.Requests()[0].header("authorization"), "Bearer test-key");
    } else {
      // The guard skips error() when a case expected to fail unexpectedly succeeded; EXPECT_EQ
      // above has already reported that.
      if (!list) {
        EXPECT_EQ(ClassifyError(list.error()).kind, kCertificateNotTrusted) << list.error().message();
      }
      EXPECT_TRUE(fake.Requests().empty()) << c.name;
    }
  }

  // A CA file that cannot be used fails every call and says why.
  auto missing = ClientWith(front.BaseURL(), {.caCertFile = dir.path() + "/gone.pem"})->TestConnection(ctx);
  ASSERT_FALSE(missing);
  // The message must name the unusable file, so that the user can see which setting is wrong.
  EXPECT_THAT(missing.error().message(), ::testing::HasSubstr("gone.pem does not exist"));
  // So does a proxy value no check let through.
  auto badProxy = ClientWith(fake.BaseURL(), {.proxy = "ftp://127.0.0.1:1"})->TestConnection(ctx);
  ASSERT_FALSE(badProxy);
  // The proxy scheme is checked when the request is built, before any connection is made.
  EXPECT_THAT(badProxy.error().message(), ::testing::StartsWith("failed to create request: proxy must be"));
}

// The certificate is read over a handshake alone, so the backend gets no request and its
// fingerprint must equal the server's own.
TEST_F(Tls, TheServersCertificateIsReadWithoutSendingAnything) {
  kivrel::testing::TempDir dir("kivrel-tls");
  kivrel::testing::FakeServer fake;
  kivrel::testing::TlsServer front(dir.path(), fake.Port());
  Context ctx;
  auto cert = ClientWith(front.BaseURL(), {})->ReadServerCertificate(ctx);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->Fingerprint, front.Fingerprint());
  EXPECT_THAT(cert->Subject, ::testing::HasSubstr("127.0.0.1"));
  EXPECT_FALSE(cert->ExpiresAt.empty());
  EXPECT_TRUE(fake.Requests().empty());

  // Reading it trusts nothing: the next call still refuses the server.
  auto after = ClientWith(front.BaseURL(), {})->TestConnection(ctx);
  ASSERT_FALSE(after);
  EXPECT_EQ(ClassifyError(after.error()).kind, kCertificateNotTrusted);

  // A plain http URL has no certificate to read and is refused by its scheme.
  auto plain = ClientWith(fake.BaseURL(), {})->ReadServerCertificate(ctx);
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error().message(), ::testing::HasSubstr("not https://"));
}

TEST_F(Tls, ProxySettingDecidesTheRoute) {
  kivrel::testing::TempDir dir("kivrel-tls");
  kivrel::testing::FakeServer fake;
  kivrel::testing::TlsServer front(dir.path(), fake.Port());
  kivrel::testing::TestProxy proxy;
  Context ctx;
  const std::string forward = "GET " + fake.BaseURL() + "/health HTTP/1.1";
  const std::string tunnel = "CONNECT " + front.BaseURL().substr(8) + " HTTP/1.1";
  auto lines = [&] { return proxy.RequestLines(); };

  // A plain http URL goes through the proxy as an absolute-form GET, and the proxy records it as
  // the forward line.
  ASSERT_TRUE(ClientWith(fake.BaseURL(), {.proxy = proxy.URL()})->TestConnection(ctx));
  EXPECT_THAT(lines(), ::testing::ElementsAre(forward));
  // An https URL is tunnelled with CONNECT. The pin is needed because the front's certificate is
  // self-signed.
  auto tunneled =
      ClientWith(front.BaseURL(), {.trustedCertSha256 = front.Fingerprint(), .proxy = proxy.URL()})
          ->ListCollections(ctx);
  ASSERT_TRUE(tunneled) << tunneled.error().message();
  EXPECT_THAT(lines(), ::testing::ElementsAre(forward, tunnel));
  // Reading the certificate also goes through the configured proxy and adds a third recorded line.
  auto cert = ClientWith(front.BaseURL(), {.proxy = proxy.URL()})->ReadServerCertificate(ctx);
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(lines().size(), 3u);

  // "system" follows the proxy variables; "none" goes past them.
  ASSERT_EQ(setenv("http_proxy", proxy.URL().c_str(), 1), 0);
  // With "system", the http_proxy variable routes this http call through the proxy, giving a
  // fourth line.
  ASSERT_TRUE(ClientWith(fake.BaseURL(), {.proxy = "system"})->TestConnection(ctx));
  EXPECT_EQ(lines().size(), 4u);
  // With "none", the variable is ignored and the call goes direct, so the count stays at four.
  ASSERT_TRUE(ClientWith(fake.BaseURL(), {.proxy = "none"})->TestConnection(ctx));
  EXPECT_EQ(lines().size(), 4u);
  // This unset is needed because TearDown never unsets variables the test itself set.
  ASSERT_EQ(unsetenv("http_proxy"), 0);
}

}  // namespace
}  // namespace kivrel::api
#endif  // _WIN32
