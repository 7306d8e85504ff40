#ifndef _WIN32
// Trust over real TLS: a self-signed server, and the CA bundle variables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "api/client.h"
#include "api/errors.h"
#include "support/temp_dir.h"
#include "tls_server.h"

namespace kivrel::api {
namespace {

constexpr const char* kCAVariables[] = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};

// The test sets one variable at a time; the run's own are put back after.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : kCAVariables) {
      if (const char* v = std::getenv(var)) saved_.emplace_back(var, v);
      ASSERT_EQ(unsetenv(var), 0);
    }
  }
  void TearDown() override {
    for (const auto& [var, value] : saved_) setenv(var.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(Tls, TrustComesFromTheSystemOrTheCABundleVariables) {
  kivrel::testing::TempDir dir("kivrel-tls");
  kivrel::testing::TlsServer server(dir.path());
  const std::string caDir = dir.path() + "/certs";
  std::filesystem::create_directory(caDir);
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
  const std::vector<Case> cases = {
      {"SSL_CERT_FILE", server.CertFile(), true},
      {"CURL_CA_BUNDLE", server.CertFile(), true},
      {"SSL_CERT_DIR", caDir, true},
      {"SSL_CERT_FILE", dir.path() + "/missing.pem", false},
      {"CURL_CA_BUNDLE", dir.path() + "/missing.pem", false},
  };
  for (const auto& k : cases) {
    ASSERT_EQ(setenv(k.var, k.value.c_str(), 1), 0);
    auto c = NewClient(server.BaseURL(), "k");
    ASSERT_EQ(unsetenv(k.var), 0);
    auto st = c->TestConnection(ctx);
    EXPECT_EQ(static_cast<bool>(st), k.ok)
        << k.var << "=" << k.value << ": " << (st ? std::string() : st.error().message());
    if (!st) {
      EXPECT_EQ(ClassifyError(st.error()).kind, kCertificateNotTrusted) << st.error().message();
    }
  }
}

}  // namespace
}  // namespace kivrel::api
#endif  // _WIN32
